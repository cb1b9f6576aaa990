// The Python class SourceMap: one source text's positions, lines and excerpts, over the native
// SourceMap record.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "python/binding.h"
#include "syntax/source_map.h"

namespace morvel::frontend {

class PySourceMap {
public:
    // `source`: bytes, a bytearray or any sequence of ints 0-255 (not a str); `filename`: a str.
    static py::PyResult<PySourceMap> create(PyObject* source, PyObject* filename);

    // The queries may build the line index, so they take the object exclusively.
    std::pair<size_t, size_t> byte_to_line_col(size_t byte_offset);
    std::optional<size_t> line_to_offset(size_t line);
    std::string get_line(size_t line_num);
    // `context_lines`: an int when given (None is refused like any other non-integer); 0 when left out.
    py::PyResult<std::string> get_snippet(size_t start_byte, size_t end_byte, PyObject* context_lines);
    size_t line_count();

    py::Ref source() const;
    const std::string& filename() const { return map_.filename(); }
    py::Ref repr() const;

private:
    explicit PySourceMap(SourceMap map) : map_(std::move(map)) {}

    SourceMap map_;
};

const py::ClassSpec& python_class(py::Tag<PySourceMap>);

}  // namespace morvel::frontend
