/*
 * The recovery grammar's external scanner: the same newline scanner as the main grammar
 * (the two have the same external tokens), under the names its language record expects.
 */
#include "tree_sitter/parser.h"

void *tree_sitter_morvel_external_scanner_create(void);
void tree_sitter_morvel_external_scanner_destroy(void *payload);
unsigned tree_sitter_morvel_external_scanner_serialize(void *payload, char *buffer);
void tree_sitter_morvel_external_scanner_deserialize(void *payload, const char *buffer, unsigned length);
bool tree_sitter_morvel_external_scanner_scan(void *payload, TSLexer *lexer, const bool *valid_symbols);

void *tree_sitter_morvel_recovery_external_scanner_create(void) { return tree_sitter_morvel_external_scanner_create(); }

void tree_sitter_morvel_recovery_external_scanner_destroy(void *payload) {
    tree_sitter_morvel_external_scanner_destroy(payload);
}

unsigned tree_sitter_morvel_recovery_external_scanner_serialize(void *payload, char *buffer) {
    return tree_sitter_morvel_external_scanner_serialize(payload, buffer);
}

void tree_sitter_morvel_recovery_external_scanner_deserialize(void *payload, const char *buffer, unsigned length) {
    tree_sitter_morvel_external_scanner_deserialize(payload, buffer, length);
}

bool tree_sitter_morvel_recovery_external_scanner_scan(void *payload, TSLexer *lexer, const bool *valid_symbols) {
    return tree_sitter_morvel_external_scanner_scan(payload, lexer, valid_symbols);
}
