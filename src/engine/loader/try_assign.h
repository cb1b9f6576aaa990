// LOADER_TRY_ASSIGN(decl, expr): declares `decl` from the value of a Result-valued expression,
// or returns its error from the enclosing function.
#pragma once

#include "base/result.h"

#define LOADER_CONCAT_INNER(a, b) a##b
#define LOADER_CONCAT(a, b) LOADER_CONCAT_INNER(a, b)
#define LOADER_TRY_ASSIGN_IMPL(result, decl, expr)                           \
    auto result = (expr);                                                    \
    if (!result.ok()) return ::morvel::err(std::move(result).error());       \
    decl = std::move(result).value()
#define LOADER_TRY_ASSIGN(decl, expr) LOADER_TRY_ASSIGN_IMPL(LOADER_CONCAT(loader_try_, __LINE__), decl, expr)
