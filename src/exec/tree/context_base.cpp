/*
 * Holds the state of a running program and drives its lexical scopes for Python callers. Each
 * scope method locks the Scope object in `locals` through LockedScope, shared for reading or
 * exclusive for changing frames, and then calls the native scope operations. A call that captures
 * variables pushes a frame with them and later ends with pop_scope_with_sync, which carries
 * changes back to the caller's frame. Errors from optional Python helpers go through
 * discard_ordinary_error, which decides whether they may be dropped.
 */
#include "exec/tree/context_base.h"

#include <type_traits>
#include <utility>
#include <vector>

#include "exec/tree/host_errors.h"
#include "exec/tree/name.h"
#include "exec/tree/scope.h"
#include "python/borrow.h"
#include "python/type_object.h"

namespace morvel::scope {
namespace {

// The hot-loop threshold that _init_jit hands to the host's detector class.
constexpr long kHotLoopThreshold = 100;

// The Scope inside `locals`, borrowed for the holder's lifetime.
template <bool Exclusive>
class LockedScope {
public:
    // Must succeed before get() is used, since `scope_` is null until then. The borrow is taken
    // before the pointer is set, so a busy scope gives an error and no access. The holder keeps no
    // reference to `locals`, which has to outlive it.
    py::PyResult<void> lock(const py::Ref& locals) {
        py::Instance<Scope>* instance = py::as_instance<Scope>(locals.get());
        if (instance == nullptr) return py::raise(PyExc_RuntimeError, "the context has no scope");
        if (!borrow_.acquire(instance->header.borrow)) return py::error_already_set();
        scope_ = &instance->value();
        return {};
    }
    // After this get() still returns the scope, but without the borrow that protects it, so it
    // must not be used any more.
    void unlock() noexcept { borrow_.release(); }
    std::conditional_t<Exclusive, Scope&, const Scope&> get() const noexcept { return *scope_; }

private:
    py::Borrow<Exclusive> borrow_;
    Scope* scope_ = nullptr;
};

// One captured item as pop_scope_with_sync remembers it before the write-back.
struct CapturedItem {
    py::Ref key;  // the dict's own key object, for looking the item up again
    Name name;
    // A strong reference: it keeps the old object alive, so a new object cannot reuse its address
    // and pass for unchanged in the identity test.
    py::Ref value;
};

}  // namespace

py::PyResult<ContextBase> ContextBase::create() {
    ContextBase context;
    context.globals = py::Ref::steal(PyDict_New());
    if (!context.globals) return py::error_already_set();
    context.locals = py::make_instance<Scope>(Scope());
    if (!context.locals) return py::error_already_set();
    context.result = py::Ref::none();
    context.pure_functions = py::Ref::steal(PySet_New(nullptr));
    if (!context.pure_functions) return py::error_already_set();
    // These start as None, not as empty Refs; init_jit treats both as having no detector yet.
    for (py::Ref* field : {&context.jit_detector, &context.jit_executor, &context.jit_matcher, &context.jit_codegen,
                           &context.nd_scheduler, &context.sourcemap, &context.logger, &context.memoization,
                           &context.module_policy}) {
        *field = py::Ref::none();
    }
    context.call_stack = py::Ref::steal(PyList_New(0));
    if (!context.call_stack) return py::error_already_set();
    context.extensions = py::Ref::steal(PyDict_New());
    if (!context.extensions) return py::error_already_set();
    return context;
}

py::PyResult<void> ContextBase::push_scope(PyObject* scope) const {
    // The scope stays locked through the read of `_symbols`: handing over this context's own
    // `locals` therefore finds it busy, and pushes an empty frame like any unreadable `_symbols`.
    LockedScope<true> locked;
    MORVEL_TRY(locked.lock(locals));
    // The frame is pushed before `scope` is examined, so a successful call has added exactly one
    // frame to pop, even when there was nothing to bind.
    scope_push_frame(locked.get());
    if (scope == nullptr || scope == Py_None) return {};
    py::Ref bindings;
    if (PyDict_Check(scope)) {
        bindings = py::Ref::borrow(scope);
    } else {
        bindings = py::Ref::steal(PyObject_GetAttrString(scope, "_symbols"));
        if (!bindings) {
            // A false result means the error is not one to swallow, and it goes to the caller.
            // Otherwise a scope without a readable `_symbols` counts as having no bindings.
            if (!discard_ordinary_error()) return py::error_already_set();
            return {};
        }
        // Unlike a missing `_symbols`, one that is present but no dict is an error.
        if (!PyDict_Check(bindings.get())) return py::raise_not_instance(bindings.get(), "dict");
    }
    return scope_declare_items(locked.get(), bindings.get());
}

py::PyResult<void> ContextBase::pop_scope() const {
    LockedScope<true> locked;
    MORVEL_TRY(locked.lock(locals));
    // Depth 1 is the global frame alone: at depth 2 the pop leaves that frame, and at depth 1 it
    // is refused.
    if (locked.get().depth() > 1) {
        scope_pop_frame(locked.get());
        return {};
    }
    // The borrow ends before the error is made, so Python code run on the way would not find the
    // scope busy.
    locked.unlock();
    return raise_weird_error("Cannot pop the global scope.");
}

py::PyResult<py::Ref> ContextBase::capture_scope() const {
    LockedScope<false> locked;
    MORVEL_TRY(locked.lock(locals));
    return symbols_to_dict(locked.get().symbols());
}

py::PyResult<void> ContextBase::push_scope_with_capture(PyObject* captured) const {
    LockedScope<true> locked;
    MORVEL_TRY(locked.lock(locals));
    return scope_push_frame_with_captures(locked.get(), captured);
}

py::PyResult<void> ContextBase::sync_captures(PyObject* captured) const {
    // A shared borrow is enough, because the scope is only read; it is `captured` that gets
    // written.
    LockedScope<false> locked;
    MORVEL_TRY(locked.lock(locals));
    return scope_sync_to_captures(locked.get(), captured);
}

// Works in three steps: remember the captured objects, write the frame's values into the dict and
// pop, then rebind what changed. With x = 1 and y = 2 captured and the call setting x to 3, the
// dict's x becomes 3, the frame goes, and x is declared as 3 in the caller's frame while y is left
// alone. `captured` must be a dict, since its size is read unchecked.
py::PyResult<void> ContextBase::pop_scope_with_sync(PyObject* captured) const {
    std::vector<CapturedItem> before;
    before.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(captured)));
    Py_ssize_t cursor = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // PyDict_Next lends its key and value, so the items take references of their own before the
    // write-back can replace them in the dict.
    while (PyDict_Next(captured, &cursor, &key, &value)) {
        auto name = Name::from_object(key);
        if (!name.ok()) return py::error_already_set();
        before.push_back(CapturedItem{py::Ref::borrow(key), std::move(name).value(), py::Ref::borrow(value)});
    }
    {
        // The block ends this shared borrow before the exclusive one below is requested on the
        // same flag.
        LockedScope<false> locked;
        MORVEL_TRY(locked.lock(locals));
        MORVEL_TRY(scope_sync_to_captures(locked.get(), captured));
    }
    {
        LockedScope<true> locked;
        MORVEL_TRY(locked.lock(locals));
        if (locked.get().depth() < 2) {
            locked.unlock();
            return raise_weird_error("Cannot pop the global scope.");
        }
        scope_pop_frame(locked.get());
    }
    // A captured variable that the call changed keeps its new value in the caller's frame.
    for (CapturedItem& item : before) {
        PyObject* now = nullptr;
        int found = PyDict_GetItemRef(captured, item.key.get(), &now);
        if (found < 0) return py::error_already_set();
        py::Ref current = py::Ref::steal(now);
        // Compared by identity, so an equal but distinct object counts as a change. A key that has
        // left the dict is skipped.
        if (found == 0 || current.get() == item.value.get()) continue;
        // Locked anew for each changed item, after the dict lookup, so the borrow is not held
        // while a key's own comparison code might run.
        LockedScope<true> locked;
        MORVEL_TRY(locked.lock(locals));
        scope_declare(locked.get(), item.name, StrongRef::steal(current.release()));
    }
    return {};
}

py::PyResult<py::Ref> ContextBase::mark_pure(PyObject* func) const {
    py::Ref name = py::Ref::steal(PyObject_GetAttrString(func, "__name__"));
    if (!name) {
        // Without a name the function is left as it is: no record and no code object marked.
        if (!discard_ordinary_error()) return py::error_already_set();
        return py::Ref::borrow(func);
    }
    if (!PyUnicode_Check(name.get())) return py::raise_not_instance(name.get(), "str");
    // The name is recorded before any code object is sought, so a function without one still
    // counts as pure by name.
    if (pure_functions && PySet_Add(pure_functions.get(), name.get()) < 0) return py::error_already_set();
    py::Ref code;
    // The first attribute that can be read wins: `code` is tried only when `vm_code` cannot be
    // read.
    for (const char* attribute : {"vm_code", "code"}) {
        code = py::Ref::steal(PyObject_GetAttrString(func, attribute));
        if (code) break;
        if (!discard_ordinary_error()) return py::error_already_set();
    }
    // An object that refuses the attribute is tolerated if the error may be dropped; the recorded
    // name stays.
    if (code && PyObject_SetAttrString(code.get(), "is_pure", Py_True) < 0) {
        if (!discard_ordinary_error()) return py::error_already_set();
    }
    return py::Ref::borrow(func);
}

py::PyResult<void> ContextBase::init_jit() {
    // An existing detector is kept, whether made here earlier or assigned from Python, so repeated
    // calls do nothing.
    if (jit_detector && !jit_detector.is_none()) return {};
    py::Ref module = py::Ref::steal(PyImport_ImportModule("morvel.jit"));
    if (!module) {
        // A failed import whose error may be dropped turns the JIT off and counts as success. Once
        // the module has loaded, a missing class or failing constructor is an error instead.
        if (!discard_ordinary_error()) return py::error_already_set();
        jit_enabled = false;
        return {};
    }
    py::Ref detector_class = py::Ref::steal(PyObject_GetAttrString(module.get(), "HotLoopDetector"));
    if (!detector_class) return py::error_already_set();
    py::Ref threshold = py::Ref::steal(PyLong_FromLong(kHotLoopThreshold));
    if (!threshold) return py::error_already_set();
    py::Ref detector = py::Ref::steal(PyObject_CallOneArg(detector_class.get(), threshold.get()));
    if (!detector) return py::error_already_set();
    // Assigned only when fully built, so a failure above leaves the field as it was and a later
    // call tries again.
    jit_detector = std::move(detector);
    return {};
}

// The garbage collector must be told of each reference held, so `locals` is visited although
// clear_references leaves it in place. A new Ref field has to be added to this list, or cycles
// through it cannot be found.
int ContextBase::traverse(visitproc visit, void* arg) const {
    for (const py::Ref* field : {&globals, &locals, &result, &pure_functions, &jit_detector, &jit_executor,
                                 &jit_matcher, &jit_codegen, &nd_scheduler, &sourcemap, &call_stack, &logger,
                                 &memoization, &module_policy, &extensions}) {
        Py_VISIT(field->get());
    }
    return 0;
}

void ContextBase::clear_references() noexcept {
    // `locals` stays: the scope clears its own bindings, and the methods keep a scope to work on.
    for (py::Ref* field : {&globals, &result, &pure_functions, &jit_detector, &jit_executor, &jit_matcher,
                           &jit_codegen, &nd_scheduler, &sourcemap, &call_stack, &logger, &memoization,
                           &module_policy, &extensions}) {
        // Leaves empty Refs, not None, so methods that may run afterwards test for them, as
        // mark_pure does with `pure_functions`.
        field->reset();
    }
}

}  // namespace morvel::scope
