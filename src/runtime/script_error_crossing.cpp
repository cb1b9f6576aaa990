/*
 * Turns a VM error into a tuple stored on the pending Python exception, and turns such a tuple
 * back into a VM error. The writing side nests texts and counts in tuples; the reading side checks
 * each type and size before it converts, since Python code can set the attribute to anything. Both
 * sides depend on the same order of elements, so a change to one needs the same change in the
 * other. Failed conversions yield an empty reference or none, and the Python exception they raise
 * is cleared before control returns to the caller.
 */
#include "runtime/script_error_crossing.h"

#include "python/ref.h"

#include <string>
#include <utility>
#include <vector>

namespace morvel::vm {

namespace {

// Import chains are bounded far below this; a longer list is not one of ours.
constexpr Py_ssize_t kMaxPlaces = 256;
// Limits the mro names that are read back: 256 pass, 257 make the reader give no error at all.
constexpr Py_ssize_t kMaxChain = 256;

// Bytes that are not valid UTF-8 become replacement characters, so a badly encoded message or
// snippet still crosses.
py::Ref crossing_text(std::string_view value) {
    return py::Ref::steal(PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace"));
}

std::optional<std::string> crossing_read_text(PyObject* object) {
    if (!PyUnicode_Check(object)) return std::nullopt;
    Py_ssize_t length = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(object, &length);
    if (bytes == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(bytes, static_cast<size_t>(length));
}

// A negative int or one above 64 bits raises OverflowError, which is cleared here. The check asks
// for an exception instead of comparing the result, because 2^64 - 1 is both the failure value and
// a valid count.
std::optional<uint64_t> read_count(PyObject* object) {
    if (!PyLong_Check(object)) return std::nullopt;
    const unsigned long long value = PyLong_AsUnsignedLongLong(object);
    if (PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return value;
}

py::Ref place_tuple(const ReportLocation& place) {
    py::Ref file = crossing_text(place.file);
    py::Ref line = py::Ref::steal(PyLong_FromUnsignedLongLong(place.line));
    py::Ref column = py::Ref::steal(PyLong_FromUnsignedLongLong(place.column));
    py::Ref snippet = crossing_text(place.snippet);
    if (!file || !line || !column || !snippet) return {};
    // PyTuple_Pack takes its own references, so the four Refs still release theirs.
    return py::Ref::steal(PyTuple_Pack(4, file.get(), line.get(), column.get(), snippet.get()));
}

std::optional<ReportLocation> read_place(PyObject* object) {
    if (!PyTuple_Check(object) || PyTuple_GET_SIZE(object) != 4) return std::nullopt;
    auto file = crossing_read_text(PyTuple_GET_ITEM(object, 0));
    auto line = read_count(PyTuple_GET_ITEM(object, 1));
    auto column = read_count(PyTuple_GET_ITEM(object, 2));
    auto snippet = crossing_read_text(PyTuple_GET_ITEM(object, 3));
    if (!file || !line || !column || !snippet) return std::nullopt;
    return ReportLocation{std::move(*file), *line, *column, std::move(*snippet)};
}

py::Ref carried_tuple(const VMError& error, const exceptions::ExceptionInfo& record,
                      std::span<const ReportLocation> places) {
    py::Ref variant = crossing_text(vm_error_kind_name(error.kind()));
    py::Ref type_name = crossing_text(record.type_name);
    py::Ref message = crossing_text(record.message);
    py::Ref chain = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(record.mro.size())));
    py::Ref listed = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(places.size())));
    if (!variant || !type_name || !message || !chain || !listed) return {};
    for (size_t i = 0; i < record.mro.size(); ++i) {
        py::Ref name = crossing_text(record.mro[i]);
        if (!name) return {};
        // PyTuple_SET_ITEM steals the reference, hence release(). If a later name fails, dropping
        // the tuple frees the names already placed and skips the empty slots.
        PyTuple_SET_ITEM(chain.get(), static_cast<Py_ssize_t>(i), name.release());
    }
    for (size_t i = 0; i < places.size(); ++i) {
        py::Ref place = place_tuple(places[i]);
        if (!place) return {};
        PyTuple_SET_ITEM(listed.get(), static_cast<Py_ssize_t>(i), place.release());
    }
    return py::Ref::steal(PyTuple_Pack(5, variant.get(), type_name.get(), message.get(), chain.get(), listed.get()));
}

}  // namespace

void attach_script_error(const VMError& error, std::span<const ReportLocation> places) {
    if (!error.catchable()) return;
    std::optional<exceptions::ExceptionInfo> record = vm_error_to_exception(error);
    if (!record) return;
    // Takes the exception off the thread, because the calls below must not run with one pending
    // and their own failures must stay distinguishable from it.
    PyObject* raised = PyErr_GetRaisedException();
    if (raised == nullptr) return;
    py::Ref carried = carried_tuple(error, *record, places);
    if (!carried || PyObject_SetAttrString(raised, kScriptErrorAttribute, carried.get()) < 0) PyErr_Clear();
    // Hands the owned reference back to the thread, whether or not the attribute was stored.
    PyErr_SetRaisedException(raised);
}

std::optional<VMError> carried_script_error(PyObject* exception) {
    py::Ref carried = py::Ref::steal(PyObject_GetAttrString(exception, kScriptErrorAttribute));
    if (!carried) {
        PyErr_Clear();
        return std::nullopt;
    }
    // The items read below are borrowed, so `carried` has to stay alive until the end.
    PyObject* tuple = carried.get();
    if (!PyTuple_Check(tuple) || PyTuple_GET_SIZE(tuple) != 5) return std::nullopt;
    auto variant_name = crossing_read_text(PyTuple_GET_ITEM(tuple, 0));
    auto type_name = crossing_read_text(PyTuple_GET_ITEM(tuple, 1));
    auto message = crossing_read_text(PyTuple_GET_ITEM(tuple, 2));
    PyObject* chain = PyTuple_GET_ITEM(tuple, 3);
    PyObject* listed = PyTuple_GET_ITEM(tuple, 4);
    if (!variant_name || !type_name || !message || !PyTuple_Check(chain) || !PyTuple_Check(listed)) return std::nullopt;
    if (PyTuple_GET_SIZE(chain) > kMaxChain || PyTuple_GET_SIZE(listed) > kMaxPlaces) return std::nullopt;
    std::optional<VMErrorKind> variant = vm_error_kind_from_name(*variant_name);
    if (!variant) return std::nullopt;

    std::optional<VMError> error;
    // Only a user exception needs its type name and mro to be rebuilt; the other kinds are made
    // from variant and message alone.
    if (*variant == VMErrorKind::UserException) {
        exceptions::ExceptionInfo record{std::move(*type_name), std::move(*message), {}};
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(chain); ++i) {
            auto name = crossing_read_text(PyTuple_GET_ITEM(chain, i));
            if (!name) return std::nullopt;
            record.mro.push_back(std::move(*name));
        }
        error = VMError::user_exception(std::move(record));
    } else if (*variant >= VMErrorKind::NameError && *variant <= VMErrorKind::MemoryLimitExceeded) {
        // The range test relies on the declaration order of VMErrorKind.
        error = VMError::with_message(*variant, std::move(*message));
    } else {
        return std::nullopt;
    }
    auto origin = std::make_shared<ErrorOrigin>();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(listed); ++i) {
        auto place = read_place(PyTuple_GET_ITEM(listed, i));
        // One malformed place discards the whole error, not just that place.
        if (!place) return std::nullopt;
        origin->elsewhere.push_back(std::move(*place));
    }
    error->set_origin(std::move(origin));
    return error;
}

}  // namespace morvel::vm
