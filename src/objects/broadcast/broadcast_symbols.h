// The operator symbols of broadcasts and what each computes on two (or one) Python objects.
// Each symbol is served by the C API call that Python's `operator` function of the same name
// makes, so no function of that module is looked up or called per element.
#pragma once

#include "python/errors.h"
#include "python/ref.h"

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvel::broadcast {

enum class BinarySymbol : uint8_t {
#define MORVEL_BROADCAST_BINARY(name, symbol, function) name,
#define MORVEL_BROADCAST_UNARY(name, symbol, function)
#include "objects/broadcast/broadcast_symbols.def"
#undef MORVEL_BROADCAST_BINARY
#undef MORVEL_BROADCAST_UNARY
};

enum class UnarySymbol : uint8_t {
#define MORVEL_BROADCAST_BINARY(name, symbol, function)
#define MORVEL_BROADCAST_UNARY(name, symbol, function) name,
#include "objects/broadcast/broadcast_symbols.def"
#undef MORVEL_BROADCAST_BINARY
#undef MORVEL_BROADCAST_UNARY
};

std::optional<BinarySymbol> binary_symbol(std::string_view text);
std::optional<UnarySymbol> unary_symbol(std::string_view text);
std::string_view symbol_text(BinarySymbol symbol);
// The name of the `operator` function the symbol stands for ("add", "not_").
std::string_view operator_function_name(BinarySymbol symbol);
std::string_view operator_function_name(UnarySymbol symbol);

// `left symbol right` as Python's operator function computes it.
py::PyResult<py::Ref> apply_binary(BinarySymbol symbol, PyObject* left, PyObject* right);
py::PyResult<py::Ref> apply_unary(UnarySymbol symbol, PyObject* operand);

}  // namespace morvel::broadcast
