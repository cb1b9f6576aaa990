// The builtin exception kinds: their names and the chains of type names that `except`
// clauses match against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::exceptions {

enum class ExceptionKind : uint8_t {
#define MORVEL_EXCEPTION_KIND(name, number, parent) name = number,
#include "runtime/exception_kinds.def"
#undef MORVEL_EXCEPTION_KIND
    // What a lookup gives for every name that is not a builtin kind.
    NotBuiltin = 12,
};

inline constexpr int kBuiltinExceptionKindCount = 12;

// The kind's name; "" for NotBuiltin.
std::string_view exception_kind_name(ExceptionKind kind);

// Exact, case-sensitive match on the whole name; NotBuiltin for every other name.
ExceptionKind exception_kind_from_name(std::string_view name);

// The kind's chain, most derived first, always ending in "Exception". NotBuiltin has no chain
// of its own and gives just ["Exception"].
std::vector<std::string> exception_mro(ExceptionKind kind);

}  // namespace morvel::exceptions
