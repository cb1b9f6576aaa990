// The engine's one reader of TOML documents (policy files, package descriptors): Python's
// tomllib, reached through the C API, so hostile text meets a memory-safe parser. Every engine
// reader of TOML runs inside a Python process, so the interpreter is always there.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>
#include <vector>

#include "python/errors.h"
#include "python/ref.h"

namespace morvel::engine::toml {

// The document's top-level table as a dict of plain Python values. Text that is not a TOML
// document (not UTF-8, a syntax error, nesting deeper than the reader follows, an integer
// beyond Python's digit limit, a bound of toml_bounds.h broken) raises ValueError
// "{context}: {description}", the description carrying the line and column where the reader
// gives them; any other Python failure (MemoryError, KeyboardInterrupt) stays as it was raised.
py::PyResult<py::Ref> read_toml(std::string_view text, std::string_view context);

// A str of the document as UTF-8 bytes.
py::PyResult<std::string> utf8_of(PyObject* text);

// The str items of a list of the document, in order; items of other types are skipped.
py::PyResult<std::vector<std::string>> text_items(PyObject* list);

}  // namespace morvel::engine::toml
