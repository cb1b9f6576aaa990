// The contents of the read-only namespaces RUNTIME and ND: a name and a table of entries,
// built fresh on each call. The caller holds the GIL.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "python/errors.h"
#include "python/ref.h"

namespace morvel::engine {

// Looked up by string_view, so an attribute read allocates nothing.
struct EntryNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
};
using NamespaceEntries = std::unordered_map<std::string, py::Ref, EntryNameHash, std::equal_to<>>;

struct NamespaceData {
    std::string name;
    NamespaceEntries attrs;
};

// "RUNTIME": smallint_max and smallint_min, the bounds of ints held directly in a value word.
py::PyResult<NamespaceData> build_runtime_namespace();

// "ND": the execution modes sequential, thread and process, each holding its own name.
py::PyResult<NamespaceData> build_nd_namespace();

}  // namespace morvel::engine
