// Reading the descriptor tuples of the type-definition instructions into plain records. A
// descriptor comes from a code object's constants, which Python code can build, so every item
// is checked; a wrong item fails with the conversion's text ("'{}' object is not an instance of
// '{}'") as a RuntimeError. The caller holds the GIL.
#pragma once

#include "base/result.h"
#include "python/ref.h"
#include "runtime/vm_error.h"

#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::vm {

struct FieldDeclaration {
    std::string name;
    bool has_default = false;
};

struct MethodDeclaration {
    std::string name;
    py::Ref body;  // the code object; None for an abstract method
    bool is_static = false;
};

// The parts of a struct or trait descriptor read before the defaults leave the stack.
struct TypeDescriptorHead {
    std::string name;
    PyObject* fields = nullptr;   // borrowed from the descriptor
    uint64_t default_count = 0;
    std::vector<std::string> implements;  // struct: traits; trait: the traits it extends
    std::vector<std::string> bases;
    PyObject* methods = nullptr;  // borrowed; null when the layout has none
};

// The descriptor tuple at constant `index` of the constants' Python forms; `instruction` names
// the instruction in the "bad constant" text.
Result<py::Ref, VMError> descriptor_tuple(std::string_view instruction, const py::Ref& constant);

// The four struct layouts: (name, fields, count), (…, methods) with methods neither a tuple nor
// a str, (…, base name[, methods]), (…, traits[, bases[, methods]]).
Result<TypeDescriptorHead, VMError> read_struct_head(PyObject* descriptor);
// (name, extended traits, fields, count[, methods]).
Result<TypeDescriptorHead, VMError> read_trait_head(PyObject* descriptor);

// A tuple of (name, has-default) specs.
Result<std::vector<FieldDeclaration>, VMError> read_field_declarations(PyObject* fields);
// Any iterable of (name, body[, static]) specs.
Result<std::vector<MethodDeclaration>, VMError> read_method_declarations(PyObject* methods);

Result<std::string, VMError> read_text(PyObject* object);
// A tuple whose items are all str.
Result<std::vector<std::string>, VMError> read_text_tuple(PyObject* object);

}  // namespace morvel::vm
