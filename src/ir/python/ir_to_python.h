// Turning an IR tree into the Python objects the tree-walking executor and the host package
// use: the node classes of the host module morvel.nodes, the engine's Op, and plain values.
#pragma once

#include <string_view>

#include "ir/ir.h"
#include "python/binding.h"

namespace morvel::ir {

// Deepest tree accepted; deeper trees fail with RecursionError instead of exhausting the stack.
inline constexpr int kMaxPythonConversionDepth = 3000;

// Takes the tree; returns the object for its root or the Python exception.
py::PyResult<py::Ref> ir_to_python(IR tree);

// ValueError "invalid imaginary: {reason}".
py::Raised invalid_imaginary_error(std::string_view reason);

// The value of an imaginary literal's text (optional sign, digits with optional fraction and
// exponent, or inf/infinity/nan in any case), or why it is not a number.
struct ImaginaryValue {
    double value = 0.0;
    const char* failure = nullptr;  // "invalid float literal", "cannot parse float from empty string"
};
ImaginaryValue read_imaginary_text(std::string_view text);

// read_imaginary_text with its failure as the ValueError.
py::PyResult<double> parse_imaginary_text(std::string_view text);

}  // namespace morvel::ir
