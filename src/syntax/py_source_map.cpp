// SourceMap for Python: argument reading, the escaped repr and the class description.
#include "syntax/py_source_map.h"

#include "base/repr_text.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::frontend {

namespace {

// Copies Python arguments into C++ strings, builds a native SourceMap from them and describes the
// resulting class to Python. Construction goes through create, which reads the source and then the
// filename; the queries afterwards forward to the one wrapped map. When an argument cannot be
// converted, the function names it, leaves the Python error set and returns the error_already_set
// marker, which callers pass on. Bytes and bytearrays are copied by length, so zero bytes inside
// the source survive.
py::PyResult<std::string> read_source_bytes(PyObject* source) {
    if (PyBytes_Check(source)) {
        return std::string(PyBytes_AS_STRING(source), static_cast<size_t>(PyBytes_GET_SIZE(source)));
    }
    if (PyByteArray_Check(source)) {
        return std::string(PyByteArray_AS_STRING(source), static_cast<size_t>(PyByteArray_GET_SIZE(source)));
    }
    // Any other sequence of small ints; a str is refused by the sequence conversion itself.
    py::Arg<std::vector<uint8_t>> items;
    if (!items.load(source)) {
        py::name_argument_error("source");
        return py::error_already_set();
    }
    std::vector<uint8_t> bytes = items.get();
    return std::string(bytes.begin(), bytes.end());
}

// Null means the argument was left out and selects the default name. None is an object, not null,
// so it goes through the string conversion.
py::PyResult<std::string> read_filename(PyObject* filename) {
    if (filename == nullptr) return std::string(SourceMap::kDefaultFilename);
    py::Arg<std::string> text;
    if (!text.load(filename)) {
        py::name_argument_error("filename");
        return py::error_already_set();
    }
    return text.get();
}

}  // namespace

// The source is read first, so when both arguments are bad the error is about the source. The map
// gets its own copy of the bytes, so changing a bytearray afterwards does not affect it.
py::PyResult<PySourceMap> PySourceMap::create(PyObject* source, PyObject* filename) {
    auto bytes = read_source_bytes(source);
    if (!bytes.ok()) return py::error_already_set();
    auto name = read_filename(filename);
    if (!name.ok()) return py::error_already_set();
    return PySourceMap(SourceMap(std::move(bytes).value(), std::move(name).value()));
}

std::pair<size_t, size_t> PySourceMap::byte_to_line_col(size_t byte_offset) {
    const LineColumn position = map_.offset_to_line_col(byte_offset);
    return {position.line, position.column};
}

std::optional<size_t> PySourceMap::line_to_offset(size_t line) { return map_.line_start_offset(line); }

std::string PySourceMap::get_line(size_t line_num) { return map_.line_text(line_num); }

// The context count arrives as a raw object so that a missing argument, which is null, can be told
// from a given one.
py::PyResult<std::string> PySourceMap::get_snippet(size_t start_byte, size_t end_byte, PyObject* context_lines) {
    size_t context = 0;
    if (context_lines != nullptr) {
        py::Arg<size_t> count;
        if (!count.load(context_lines)) {
            py::name_argument_error("context_lines");
            return py::error_already_set();
        }
        context = count.get();
    }
    return map_.source_snippet(start_byte, end_byte, context);
}

size_t PySourceMap::line_count() { return map_.count_lines(); }

// Each read makes a new bytes object holding a copy of the whole source.
py::Ref PySourceMap::source() const {
    const std::string_view bytes = map_.source();
    return py::Ref::steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

// The size counts bytes, not characters: a source holding only "é" in UTF-8 shows 2.
// PyUnicode_FromStringAndSize decodes the text as UTF-8 and returns null with an error set if it
// is malformed.
py::Ref PySourceMap::repr() const {
    std::string text = "SourceMap(";
    ir::append_repr_quoted(text, map_.filename(), ir::CombiningEscape::Keep);
    text += ", " + std::to_string(map_.source().size()) + " bytes)";
    return py::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

const py::ClassSpec& python_class(py::Tag<PySourceMap>) {
    // In these doc strings CPython takes the part before the "--" line as the signature and the
    // rest as the help text. The context_lines=0 shown there must agree with the default in
    // get_snippet.
    static constexpr py::Method methods[] = {
        py::method<&PySourceMap::byte_to_line_col>(
            "byte_to_line_col",
            "byte_to_line_col($self, byte_offset)\n--\n\nConvert byte offset to (line, column) - 1-indexed."),
        py::method<&PySourceMap::line_to_offset>(
            "line_to_offset", "line_to_offset($self, line)\n--\n\nConvert a 1-indexed line number to byte offset."),
        py::method<&PySourceMap::get_line>(
            "get_line", "get_line($self, line_num)\n--\n\nGet a single line by 1-indexed line number."),
        py::method<&PySourceMap::get_snippet>(
            "get_snippet",
            "get_snippet($self, start_byte, end_byte, context_lines=0)\n--\n\nExtract code snippet with pointer."),
        py::method<&PySourceMap::line_count>("line_count", "line_count($self)\n--\n\nTotal number of lines."),
    };
    static constexpr py::Property properties[] = {
        py::getter<&PySourceMap::source>("source"),
        py::getter<&PySourceMap::filename>("filename"),
    };
    static constexpr py::Slot slots[] = {py::slot_repr<&PySourceMap::repr>()};
    // Built on the first call and shared by later ones. The arrays above are static too, so they
    // last as long as the spec that is handed out by reference.
    static const py::ClassSpec spec{
        .name = "SourceMap",
        .module = "morvel._zolt",
        .doc = "SourceMap(source, filename=\"<input>\")\n--\n\n",
        .constructor = py::constructor<&PySourceMap::create>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::frontend
