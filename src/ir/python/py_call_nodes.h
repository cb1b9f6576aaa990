// The Python classes Params, Member, CallMember, Call and SetAttrTarget: plain holders of the
// parts of calls and attribute accesses. They compare and hash by identity.
#pragma once

#include <Python.h>

#include <cstdint>
#include <utility>

#include "python/binding.h"

namespace morvel::ir {

// Visits and clears a fixed set of object fields for the garbage collector.
template <std::size_t N>
struct HeldObjects {
    // Positions follow the constructor order of the owning class, and the accessors rely on those
    // fixed indexes. Reordering them means changing the accessors, repr and getnewargs together.
    py::Ref refs[N];
    int traverse(visitproc visit, void* arg) const {
        // Py_VISIT skips null and returns from this function as soon as the visitor gives a
        // nonzero result, so the final return is reached only when no visit asked to stop.
        for (const py::Ref& ref : refs) Py_VISIT(ref.get());
        return 0;
    }
    void clear_references() noexcept {
        // Setting None breaks reference cycles yet leaves each field a valid object, so getters,
        // repr and getnewargs still work on an object the collector has cleared.
        for (py::Ref& ref : refs) ref = py::Ref::none();
    }
};

// Holds args at index 0 and kwargs at index 1. The constructor stores what it is given, so code
// starting from possibly omitted arguments has to go through create.
class ParamsObject {
public:
    ParamsObject(py::Ref args, py::Ref kwargs) noexcept : held_{{std::move(args), std::move(kwargs)}} {}
    static py::PyResult<ParamsObject> create(py::Ref args, py::Ref kwargs);

    // clone returns a second owning reference to the same object, so the caller may keep it after
    // the field is replaced, and changes to a mutable value are visible here.
    py::Ref args() const noexcept { return held_.refs[0].clone(); }
    void set_args(py::Ref value) noexcept { held_.refs[0] = std::move(value); }
    py::Ref kwargs() const noexcept { return held_.refs[1].clone(); }
    void set_kwargs(py::Ref value) noexcept { held_.refs[1] = std::move(value); }
    // Borrowed pointer for short use inside the binding code: it holds no reference and may dangle
    // once the field is replaced.
    PyObject* args_object() const noexcept { return held_.refs[0].get(); }
    PyObject* kwargs_object() const noexcept { return held_.refs[1].get(); }

    py::PyResult<py::Ref> repr() const;
    py::Ref getnewargs() const;
    py::PyResult<py::Ref> getstate() const;
    py::PyResult<void> setstate(PyObject* state);
    int traverse(visitproc visit, void* arg) const { return held_.traverse(visit, arg); }
    void clear_references() noexcept { held_.clear_references(); }

private:
    HeldObjects<2> held_;
};

// Also the base class of CallMemberObject. Methods inherited from Member's type read this part in
// place at the start of the shared storage, so the base part has to stay first there.
class MemberObject {
public:
    explicit MemberObject(py::Ref ident) noexcept : held_{{std::move(ident)}} {}
    static MemberObject create(py::Ref ident) { return MemberObject(std::move(ident)); }

    py::Ref ident() const noexcept { return held_.refs[0].clone(); }
    void set_ident(py::Ref value) noexcept { held_.refs[0] = std::move(value); }

    py::PyResult<py::Ref> repr() const;
    py::Ref getnewargs() const;
    int traverse(visitproc visit, void* arg) const { return held_.traverse(visit, arg); }
    void clear_references() noexcept { held_.clear_references(); }

protected:
    // Protected so that CallMemberObject can read ident from index 0 without taking a new
    // reference.
    HeldObjects<1> held_;
};

// Holds func, args and kwargs at indexes 0, 1 and 2, plus two plain integers that the garbage
// collector need not know about.
class CallObject {
public:
    CallObject(py::Ref func, py::Ref args, py::Ref kwargs) noexcept
        : held_{{std::move(func), std::move(args), std::move(kwargs)}} {}
    static py::PyResult<CallObject> create(py::Ref func, py::Ref args, py::Ref kwargs);

    py::Ref func() const noexcept { return held_.refs[0].clone(); }
    void set_func(py::Ref value) noexcept { held_.refs[0] = std::move(value); }
    py::Ref args() const noexcept { return held_.refs[1].clone(); }
    void set_args(py::Ref value) noexcept { held_.refs[1] = std::move(value); }
    py::Ref kwargs() const noexcept { return held_.refs[2].clone(); }
    void set_kwargs(py::Ref value) noexcept { held_.refs[2] = std::move(value); }
    std::int64_t start_byte() const noexcept { return start_byte_; }
    void set_start_byte(std::int64_t value) noexcept { start_byte_ = value; }
    std::int64_t end_byte() const noexcept { return end_byte_; }
    void set_end_byte(std::int64_t value) noexcept { end_byte_ = value; }

    py::PyResult<py::Ref> repr() const;
    py::Ref getnewargs() const;
    int traverse(visitproc visit, void* arg) const { return held_.traverse(visit, arg); }
    void clear_references() noexcept { held_.clear_references(); }

private:
    HeldObjects<3> held_;
    // Both positions stay at -1 until their setters are called; neither create nor the constructor
    // changes them, and no check ties one to the other.
    std::int64_t start_byte_ = -1;
    std::int64_t end_byte_ = -1;
};

// Holds base at index 0 and members at index 1. Its create only moves two refs and cannot fail, so
// it returns the object directly and not a PyResult.
class SetAttrTargetObject {
public:
    SetAttrTargetObject(py::Ref base, py::Ref members) noexcept : held_{{std::move(base), std::move(members)}} {}
    static SetAttrTargetObject create(py::Ref base, py::Ref members) {
        return SetAttrTargetObject(std::move(base), std::move(members));
    }

    py::Ref base() const noexcept { return held_.refs[0].clone(); }
    void set_base(py::Ref value) noexcept { held_.refs[0] = std::move(value); }
    py::Ref members() const noexcept { return held_.refs[1].clone(); }
    void set_members(py::Ref value) noexcept { held_.refs[1] = std::move(value); }

    py::PyResult<py::Ref> repr() const;
    py::Ref getnewargs() const;
    int traverse(visitproc visit, void* arg) const { return held_.traverse(visit, arg); }
    void clear_references() noexcept { held_.clear_references(); }

private:
    HeldObjects<2> held_;
};

// One overload per class, told apart only by the tag type. CallMember has none, since its type is
// built by hand from a PyType_Spec.
const py::ClassSpec& python_class(py::Tag<ParamsObject>);
const py::ClassSpec& python_class(py::Tag<MemberObject>);
const py::ClassSpec& python_class(py::Tag<CallObject>);
const py::ClassSpec& python_class(py::Tag<SetAttrTargetObject>);

// Adds Params, Lvalue, Identifier, Member, CallMember, Call and SetAttrTarget, in this order.
int register_node_classes(PyObject* module);

}  // namespace morvel::ir
