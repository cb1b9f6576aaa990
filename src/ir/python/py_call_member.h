// The Python class CallMember: a method-call member (.method(args)). It derives from Member,
// which the binding layer's class descriptions cannot express, so its type is built here from
// a PyType_Spec with Member's type as base; Member's own attribute `ident` then reads the
// Member part of the object, which lies at the start of the same storage.
#pragma once

#include <Python.h>

#include "ir/python/py_call_nodes.h"

namespace morvel::ir {

class CallMemberObject : public MemberObject {
public:
    CallMemberObject(py::Ref ident, py::Ref params) noexcept
        : MemberObject(std::move(ident)), params_(std::move(params)) {}

    PyObject* ident_object() const noexcept { return held_.refs[0].get(); }
    PyObject* params_object() const noexcept { return params_.get(); }
    void set_params(py::Ref params) noexcept { params_ = std::move(params); }

    int traverse(visitproc visit, void* arg) const;
    void clear_references() noexcept;

private:
    py::Ref params_;
};

// Adds the class CallMember (its type is made once per process); 0, or -1 with an exception.
int add_call_member_class(PyObject* module);

}  // namespace morvel::ir
