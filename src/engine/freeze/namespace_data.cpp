// The entries of RUNTIME and ND.
#include "engine/freeze/namespace_data.h"

#include <string_view>
#include <utility>

#include "values/value.h"

namespace morvel::engine {

// Both builders turn a short fixed list into Python objects and move each one into a table that
// owns it. If Python cannot make an object, the builder returns the pending exception and the
// entries made so far are released with the local table.
py::PyResult<NamespaceData> build_runtime_namespace() {
    NamespaceData data{.name = "RUNTIME", .attrs = {}};
    const std::pair<const char*, long long> bounds[] = {
        {"smallint_max", values::layout::kIntMax},
        {"smallint_min", values::layout::kIntMin},
    };
    for (const auto& [key, bound] : bounds) {
        py::Ref number = py::Ref::steal(PyLong_FromLongLong(bound));
        if (!number) return py::error_already_set();
        data.attrs.emplace(key, std::move(number));
    }
    return data;
}

py::PyResult<NamespaceData> build_nd_namespace() {
    NamespaceData data{.name = "ND", .attrs = {}};
    for (std::string_view mode : {"sequential", "thread", "process"}) {
        // The length is passed along because a string_view does not promise a terminating null.
        py::Ref text = py::Ref::steal(PyUnicode_FromStringAndSize(mode.data(), static_cast<Py_ssize_t>(mode.size())));
        if (!text) return py::error_already_set();
        data.attrs.emplace(std::string(mode), std::move(text));
    }
    return data;
}

}  // namespace morvel::engine
