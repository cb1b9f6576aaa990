// The kind table, read from exception_kinds.def.
#include "runtime/exception_kind.h"

#include <array>

namespace morvel::exceptions {
namespace {

struct KindRow {
    std::string_view name;
    ExceptionKind parent;
};

constexpr std::array<KindRow, kBuiltinExceptionKindCount> kKinds = {{
#define MORVEL_EXCEPTION_KIND(name, number, parent) {#name, ExceptionKind::parent},
#include "runtime/exception_kinds.def"
#undef MORVEL_EXCEPTION_KIND
}};

constexpr bool is_builtin(ExceptionKind kind) {
    return static_cast<uint8_t>(kind) < kBuiltinExceptionKindCount;
}

// No bounds check: NotBuiltin (12) would read past the last row, 11, so callers test is_builtin
// first.
const KindRow& row(ExceptionKind kind) { return kKinds[static_cast<uint8_t>(kind)]; }

}  // namespace

std::string_view exception_kind_name(ExceptionKind kind) {
    return is_builtin(kind) ? row(kind).name : std::string_view();
}

ExceptionKind exception_kind_from_name(std::string_view name) {
    for (size_t i = 0; i < kKinds.size(); ++i) {
        if (kKinds[i].name == name) return static_cast<ExceptionKind>(i);
    }
    return ExceptionKind::NotBuiltin;
}

std::vector<std::string> exception_mro(ExceptionKind kind) {
    if (!is_builtin(kind)) return {std::string(row(ExceptionKind::Exception).name)};
    std::vector<std::string> chain;
    // Exception is the only way out, so every other kind's parents must lead to it or the chain
    // grows without end.
    for (;;) {
        chain.emplace_back(row(kind).name);
        if (kind == ExceptionKind::Exception) return chain;
        kind = row(kind).parent;
    }
}

}  // namespace morvel::exceptions
