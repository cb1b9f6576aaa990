// Helpers of the declaration conversion tests: spans found by the text they cover (so rows
// need no hand-counted byte offsets), builders of field, method and variant entries, and the
// method names a struct declaration's IR holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "statement_test_support.h"

namespace declaration_test {

using namespace convert_test::dbg;

struct Span {
    unsigned long long start;
    unsigned long long end;
};

// Where the `nth` occurrence (from 0) of `piece` stands in `source`; a missing piece fails the
// test at once, so a typo in a row cannot pass as a wrong offset.
inline Span span(std::string_view source, std::string_view piece, size_t nth = 0) {
    size_t at = source.find(piece);
    for (size_t i = 0; i < nth && at != std::string_view::npos; ++i) at = source.find(piece, at + 1);
    EXPECT_NE(at, std::string_view::npos) << "'" << piece << "' not in '" << source << "'";
    if (at == std::string_view::npos) return {0, 0};
    return {at, at + piece.size()};
}

inline std::string op_at(std::string_view opcode, std::initializer_list<std::string> args, Span where) {
    return op(opcode, args, where.start, where.end);
}
inline std::string ref_at(std::string_view name, Span where) {
    return ref(name, static_cast<long long>(where.start), static_cast<long long>(where.end));
}
// The ref of the `nth` occurrence of `name` in `source`.
inline std::string ref_in(std::string_view source, std::string_view name, size_t nth = 0) {
    return ref_at(name, span(source, name, nth));
}
inline std::string block_at(std::initializer_list<std::string> items, Span where) {
    return op_at("OpBlock", items, where);
}

// A table of declaration sources and the IR text each converts to.
struct DeclarationRow {
    const char* label;
    std::string source;
    std::string expected;
};

inline void expect_declarations(const std::vector<DeclarationRow>& rows) {
    for (const DeclarationRow& row : rows)
        EXPECT_EQ(convert_test::convert_statement(row.source), row.expected) << row.label << ": " << row.source;
}

inline Span whole(std::string_view source) { return {0, source.size()}; }

using statement_test::shapes::list;

// Field entries: Tuple [String name, Bool has-default, default or None].
inline std::string field(std::string_view name) { return tuple({str(name), boolean(false), none}); }
inline std::string field(std::string_view name, std::string default_value) {
    return tuple({str(name), boolean(true), std::move(default_value)});
}

// Method entries: Tuple [String name, OpLambda or None, Bool static].
inline std::string method(std::string_view name, std::string lambda, bool is_static = false) {
    return tuple({str(name), std::move(lambda), boolean(is_static)});
}
inline std::string abstract_method(std::string_view name, bool is_static = false) {
    return method(name, none, is_static);
}

// Parameter entries: a bare name, or [name, default].
inline std::string param(std::string_view name) { return str(name); }
inline std::string param(std::string_view name, std::string default_value) {
    return tuple({str(name), std::move(default_value)});
}

}  // namespace declaration_test
