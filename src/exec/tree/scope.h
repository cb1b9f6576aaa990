// Scope: the variables of the tree-walking executor, for all nested frames at once.
//
// One insertion-ordered table maps every bound name to its value, so a lookup is one hash
// probe at any depth. Each frame records the names it introduced together with the binding
// each of them shadowed, and popping the frame undoes exactly those bindings. Frames opened
// for closure calls are capture boundaries: an assignment inside one to a name bound outside
// it lasts only until the boundary frame is popped.
//
// The table also knows, for each bound name, the innermost frame that lists it, and each
// shadow entry keeps the frame that listed the name before; so "does frame F list this name"
// and "which capture boundary stands between here and the name's frame" are O(1), and popping
// a frame hands every name back to its previous frame. With the operations below every listed
// name is bound and every bound name is listed by some frame.
//
// Values are Python objects, held by strong references and handed back as the very objects
// stored. Everything here runs with the GIL held, and a caller that reached the scope through
// its Python object holds the object's borrow (exclusive for the operations that change it), so
// Python code run by a released value cannot re-enter a half-done operation.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "exec/tree/name.h"
#include "exec/tree/name_table.h"
#include "exec/tree/strong_ref.h"
#include "python/class_spec.h"
#include "python/ref.h"

namespace morvel::scope {

// A bound name's value and the innermost frame listing the name (-1: no frame lists it).
struct Binding {
    StrongRef value;
    std::int32_t top_frame = -1;
};
using SymbolTable = NameTable<Binding>;

// One name a frame introduced: the binding it shadowed (empty: the name was unbound) and the
// frame that listed the name before this one (-1: none).
struct ShadowEntry {
    Name name;
    StrongRef previous;
    std::int32_t previous_top = -1;
};

struct Frame {
    std::vector<ShadowEntry> introduced;  // the frame's names and shadow list, in recorded order
    NameSet modified;                     // assigned by scope_assign while innermost
    NameSet params;                       // bound by scope_set_param while innermost
    bool capture_boundary = false;
    std::uint64_t token = 0;
};

class Scope {
public:
    Scope();  // the global frame only, token 1
    Scope(Scope&&) noexcept = default;
    Scope& operator=(Scope&&) noexcept = default;

    std::size_t depth() const noexcept { return depth_; }
    const Frame& frame(std::size_t index) const noexcept { return frames_[index]; }
    const Frame& innermost() const noexcept { return frames_[depth_ - 1]; }
    const SymbolTable& symbols() const noexcept { return symbols_; }
    std::uint64_t token_counter() const noexcept { return token_counter_; }

    // Garbage-collector support: every value held, and dropping them all (back to an empty
    // global frame; tokens keep counting up).
    int traverse(visitproc visit, void* arg) const;
    void clear_references() noexcept;

private:
    friend void scope_push_frame(Scope&);
    friend void scope_pop_frame(Scope&);
    friend void scope_declare(Scope&, const Name&, StrongRef);
    friend void scope_assign(Scope&, const Name&, StrongRef);
    friend void scope_set_param(Scope&, const Name&, StrongRef);
    friend bool scope_set_existing(Scope&, const Name&, StrongRef);
    friend std::optional<std::size_t> scope_capture_boundary_for(const Scope&, const Name&);
    friend py::PyResult<void> scope_push_frame_with_captures(Scope&, PyObject*);
    friend py::PyResult<void> scope_set_state(Scope&, PyObject*);

    Frame& top() noexcept { return frames_[depth_ - 1]; }
    std::int32_t top_index() const noexcept { return static_cast<std::int32_t>(depth_ - 1); }

    SymbolTable symbols_;
    std::vector<Frame> frames_;  // [0, depth_) are live; the rest are empty frames kept for reuse
    std::size_t depth_ = 1;
    std::vector<std::int32_t> boundaries_;  // indices of the live capture-boundary frames, increasing
    std::uint64_t token_counter_ = 1;
};

// ---- native operations ----
// Names are Name keys (copied when stored); values are strong references the scope takes over.

// A new scope; `initial` (null, or a dict) is declared item by item in the global frame. A key
// that is not a str fails with the string conversion's TypeError and no scope is made.
py::PyResult<Scope> scope_new(PyObject* initial);

// Opens a frame (the next token); pops the innermost frame, restoring what it shadowed. The
// global frame is never popped: at depth 1 scope_pop_frame does nothing.
void scope_push_frame(Scope& scope);
void scope_pop_frame(Scope& scope);

// Binds `name` in the innermost frame, shadowing any outer binding until the frame is popped.
void scope_declare(Scope& scope, const Name& name, StrongRef value);

// Updates a bound name in place (undone at the nearest capture boundary, if one stands between
// here and the frame that introduced the name); an unbound name is declared. Below the global
// frame the name is recorded as modified by the innermost frame.
void scope_assign(Scope& scope, const Name& name, StrongRef value);

// Declares a parameter of the innermost frame (recorded as a parameter below the global frame).
void scope_set_param(Scope& scope, const Name& name, StrongRef value);

// Replaces the value of a bound name in place, recording nothing; false for an unbound name.
bool scope_set_existing(Scope& scope, const Name& name, StrongRef value);

// Declares every item of a dict (or dict subclass), in its order. A key that is not a str stops
// the walk with the string conversion's TypeError; the items before it stay declared.
py::PyResult<void> scope_declare_items(Scope& scope, PyObject* dict);

// The capture-boundary frame that an assignment to `name` from the innermost frame would
// record itself in: the innermost boundary frame, when no frame from it inwards lists `name`.
std::optional<std::size_t> scope_capture_boundary_for(const Scope& scope, const Name& name);

// The value bound to `name` (borrowed), or null without an exception.
PyObject* scope_lookup(const SymbolTable& symbols, const Name& name) noexcept;

// The value bound to `name` as a new reference, or NameError "name '{}' is not defined".
py::PyResult<py::Ref> scope_resolve(const SymbolTable& symbols, const Name& name);

// Opens a capture-boundary frame and declares the captured items in it. A non-str key stops
// with TypeError; the frame stays pushed with the items before it. The dict is not kept.
py::PyResult<void> scope_push_frame_with_captures(Scope& scope, PyObject* captured);

// Writes the current value of every bound key of `captured` back into it (the same object),
// except the innermost frame's parameters; unbound keys are left alone, no key is added. A
// non-str key stops with TypeError; the keys before it stay written.
py::PyResult<void> scope_sync_to_captures(const Scope& scope, PyObject* captured);

// A new dict of every binding, in the table's order.
py::PyResult<py::Ref> symbols_to_dict(const SymbolTable& symbols);

// Module names are the bindings that only the global frame lists. A function keeps a copy of
// the other bindings it sees when it is made (block, loop and call frames) and reads module
// names when it runs, so it sees their later assignments.
bool scope_is_module_name(const Scope& scope, const Name& name) noexcept;
py::PyResult<py::Ref> scope_closure_capture(const Scope& scope);

// An assignment from the innermost frame: a module name is updated in place for good, even
// across a capture boundary (a function writing a module name writes the module's binding);
// any other name follows scope_assign.
void scope_store(Scope& scope, const Name& name, StrongRef value);

// The Python class `Scope` of morvel._zolt (py_scope.cpp).
const py::ClassSpec& python_class(py::Tag<Scope>);

}  // namespace morvel::scope
