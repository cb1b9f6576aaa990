// The Python class TreeSitterParser: parses source text with the morvel grammar and returns
// the syntax tree as TreeNode objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include <tree_sitter/api.h>

#include "python/binding.h"
#include "syntax/tree_sitter_handles.h"

namespace morvel::frontend {

class TreeSitterParser {
public:
    static py::PyResult<TreeSitterParser> create();

    // `level` is the Python object passed (null when left out), read as a signed 32-bit int.
    py::PyResult<py::Ref> parse(std::string_view source, PyObject* level);

private:
    explicit TreeSitterParser(OwnedParser parser) : parser_(std::move(parser)) {}

    // One parser for the object's whole life, reused by every call.
    OwnedParser parser_;
};

const py::ClassSpec& python_class(py::Tag<TreeSitterParser>);

}  // namespace morvel::frontend
