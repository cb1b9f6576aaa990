// The Python class TreeSitterParser: parses source text with the morvel grammar and returns
// the syntax tree as TreeNode objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include <tree_sitter/api.h>

#include "python/binding.h"

namespace morvel::frontend {

class TreeSitterParser {
public:
    static py::PyResult<TreeSitterParser> create();

    // `level` is the Python object passed (null when left out), read as a signed 32-bit int.
    py::PyResult<py::Ref> parse(std::string_view source, PyObject* level);

private:
    struct ParserDeleter {
        void operator()(TSParser* parser) const noexcept { ts_parser_delete(parser); }
    };
    explicit TreeSitterParser(std::unique_ptr<TSParser, ParserDeleter> parser) : parser_(std::move(parser)) {}

    // One parser for the object's whole life, reused by every call.
    std::unique_ptr<TSParser, ParserDeleter> parser_;
};

const py::ClassSpec& python_class(py::Tag<TreeSitterParser>);

}  // namespace morvel::frontend
