// ModuleNamespace: what most imports give a script, a module's name and a read-only snapshot
// of its public attributes. Class attributes (methods, __class__, __doc__) win over entries of
// the same name; nothing can be assigned or deleted.
#pragma once

#include <Python.h>

#include <map>
#include <string>
#include <vector>

#include "python/class_spec.h"
#include "python/errors.h"
#include "python/ref.h"

namespace morvel::engine::loader {

struct NamespaceContents {
    std::string name;
    // Ordered by the names' UTF-8 bytes, the order dir() and repr show.
    std::map<std::string, py::Ref> attributes;
};

class ModuleNamespace {
public:
    explicit ModuleNamespace(NamespaceContents contents) : contents_(std::move(contents)) {}

    const std::string& name() const { return contents_.name; }
    const std::map<std::string, py::Ref>& attributes() const { return contents_.attributes; }
    std::vector<std::string> sorted_names() const;
    std::string repr() const;

private:
    NamespaceContents contents_;
};

// A new ModuleNamespace object owning the contents; empty with an exception on failure.
py::Ref make_module_namespace(NamespaceContents contents);

const py::ClassSpec& python_class(py::Tag<ModuleNamespace>);

}  // namespace morvel::engine::loader
