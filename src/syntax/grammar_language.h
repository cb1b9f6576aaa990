// The generated language records of the morvel grammar: the main one (grammar/src/parser.c)
// and the recovery one (grammar/recovery/src/parser.c, the same rules without inlining),
// which parses texts that have syntax errors. Both are constant, never freed, and may be
// shared by any number of parsers and threads.
#pragma once

#include <tree_sitter/api.h>

extern "C" const TSLanguage* tree_sitter_morvel(void);
extern "C" const TSLanguage* tree_sitter_morvel_recovery(void);
