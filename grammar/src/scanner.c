/*
 * External scanner of the statement separator `_newline`.
 *
 * A line break ends a statement only where the parser can take a separator, and not
 * when the next line continues the current construct: a member chain (".") or a
 * clause word ("else", "elif", "except", "finally"). Everything read after the
 * token's end is look-ahead, so a declined line break stays plain whitespace.
 * The scanner keeps no state.
 */
#include "tree_sitter/parser.h"

#include <stdbool.h>
#include <string.h>

enum TokenType { NEWLINE };

/* Look-ahead bounds: blanks before a continuation, and the longest clause word plus one. */
enum { MAX_INDENT_LOOKAHEAD = 50, MAX_WORD_LOOKAHEAD = 8 };

static bool is_blank(int32_t c) { return c == ' ' || c == '\t'; }

static bool is_word_char(int32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

static bool is_continuation_word(const char *word, unsigned length) {
    static const char *const words[] = {"else", "elif", "except", "finally"};
    for (unsigned i = 0; i < sizeof words / sizeof words[0]; ++i) {
        if (strlen(words[i]) == length && memcmp(words[i], word, length) == 0) return true;
    }
    return false;
}

void *tree_sitter_morvel_external_scanner_create(void) { return NULL; }

void tree_sitter_morvel_external_scanner_destroy(void *payload) { (void)payload; }

unsigned tree_sitter_morvel_external_scanner_serialize(void *payload, char *buffer) {
    (void)payload;
    (void)buffer;
    return 0;
}

void tree_sitter_morvel_external_scanner_deserialize(void *payload, const char *buffer, unsigned length) {
    (void)payload;
    (void)buffer;
    (void)length;
}

bool tree_sitter_morvel_external_scanner_scan(void *payload, TSLexer *lexer, const bool *valid_symbols) {
    (void)payload;
    if (!valid_symbols[NEWLINE]) return false;

    while (is_blank(lexer->lookahead)) lexer->advance(lexer, true);
    if (lexer->lookahead != '\n' && lexer->lookahead != '\r') return false;

    /* CR LF and LF LF are one separator. */
    lexer->advance(lexer, false);
    if (lexer->lookahead == '\n') lexer->advance(lexer, false);
    lexer->result_symbol = NEWLINE;
    lexer->mark_end(lexer);

    /* Look-ahead past the token's end must advance without skipping: a skip there
       would move the token's start and leave a zero-width separator. */
    for (unsigned blanks = 0; blanks < MAX_INDENT_LOOKAHEAD && is_blank(lexer->lookahead); ++blanks) {
        lexer->advance(lexer, false);
    }
    if (lexer->lookahead == '.') return false;

    char word[MAX_WORD_LOOKAHEAD];
    unsigned length = 0;
    while (length < MAX_WORD_LOOKAHEAD && is_word_char(lexer->lookahead)) {
        word[length++] = (char)lexer->lookahead;
        lexer->advance(lexer, false);
    }
    if (length == MAX_WORD_LOOKAHEAD) return true;
    return !is_continuation_word(word, length);
}
