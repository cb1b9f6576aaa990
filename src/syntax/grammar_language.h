// The generated language record of the morvel grammar (grammar/src/parser.c).
// It is constant, never freed, and may be shared by any number of parsers and threads.
#pragma once

#include <tree_sitter/api.h>

extern "C" const TSLanguage* tree_sitter_morvel(void);
