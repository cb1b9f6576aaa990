/*
 * Starts a declared recursion from a seed and sends the recursive calls made inside it back to the
 * scheduler. A declaration first asks whether its lambda is compiled: if so, a fresh VM
 * declaration runs it, otherwise the context supplies a scheduler and that scheduler's `mode`
 * picks the method that runs it. The scheduler is written back to the context, so later calls with
 * the same context share it. A recursion handle calls the native scheduler directly when it can
 * and goes through a Python method call otherwise. Failures travel up as a set Python exception
 * plus an error result.
 */
#include "objects/nd/nd_declaration.h"

#include <string_view>
#include <utility>

#include "objects/nd/nd_scheduler.h"
#include "objects/nd/nd_vm_decl.h"
#include "runtime/python_values.h"

namespace morvel::nd {

namespace {

// Compiled lambdas run on the VM's own handles, with their inline recursive calls.
bool is_compiled_function(PyObject* lambda) {
    // Only the yes or no matters here; the parts are thrown away. When no `compiled_parts`
    // function is registered, the lambda counts as not compiled and goes to the scheduler.
    vm::CompiledFunctionParts parts;
    auto compiled_parts = vm::function_word_forms().compiled_parts;
    return compiled_parts != nullptr && compiled_parts(lambda, parts);
}

// The attribute, or `fallback` when reading it raises (that exception is dropped).
py::Ref attribute_or(PyObject* object, const char* name, py::Ref fallback) {
    // An attribute that exists but is None is returned as None; the fallback stands in only when
    // the read raises, whatever the exception.
    py::Ref value = py::Ref::steal(PyObject_GetAttrString(object, name));
    if (value) return value;
    PyErr_Clear();
    return fallback;
}

py::PyResult<py::Ref> call_declaration(const NDDeclaration& declaration, PyObject* seed) {
    // The lambda is empty once the garbage collector has called `clear_references`.
    if (!declaration.lambda) return py::raise(PyExc_RuntimeError, "NDDeclaration has no lambda left");
    if (is_compiled_function(declaration.lambda.get())) {
        // Memoized whatever the context says; the context is not consulted.
        py::Ref decl = make_nd_vm_decl(declaration.lambda.get(), true);
        if (!decl) return py::error_already_set();
        py::Ref result = py::Ref::steal(PyObject_CallOneArg(decl.get(), seed));
        if (!result) return py::error_already_set();
        return result;
    }
    MORVEL_TRY_ASSIGN(py::Ref scheduler, nd_context_scheduler(declaration.context.get()));
    // The local `scheduler` reference keeps it alive for the whole run, even if the lambda
    // replaces `nd_scheduler` on the context.
    return nd_run_on_scheduler(scheduler.get(), seed, declaration.lambda.get());
}

std::string declaration_repr(const NDDeclaration&) { return "NDDeclaration(~~)"; }

// `parent_future` is passed on only by the method call at the end; the direct path submits without
// it.
py::PyResult<py::Ref> call_recur(const NDRecur& handle, PyObject* value) {
    if (!handle.scheduler) return py::raise(PyExc_RuntimeError, "NDRecur has no scheduler left");
    // Whatever `exact_scheduler` does not recognise is called by method name, so any object with a
    // fitting `submit_recursive` can act as scheduler.
    if (const NDScheduler* scheduler = exact_scheduler(handle.scheduler.get())) {
        // The scheduler's own rules (its thread, its borrow) hold as for a Python call.
        auto* instance = py::instance_of<NDScheduler>(handle.scheduler.get());
        if (!py::check_thread(instance->header, "_zolt::nd::scheduler::NDScheduler")) return py::error_already_set();
        // The borrow lasts until the submitted call returns, and recursion nests inside it: a
        // handle called with 5 may call itself with 4 before this returns. It has to be a shared
        // borrow, since an exclusive one would refuse the inner call.
        py::SharedBorrow borrow;
        if (!borrow.acquire(instance->header.borrow)) return py::error_already_set();
        return nd_submit_recursive(*scheduler, value, handle.lambda_func.get());
    }
    // The format takes three objects, so a missing parent is passed as None, not as a null
    // pointer.
    PyObject* parent = handle.parent_future ? handle.parent_future.get() : Py_None;
    py::Ref result = py::Ref::steal(PyObject_CallMethod(handle.scheduler.get(), "submit_recursive", "OOO", value,
                                                        handle.lambda_func.get(), parent));
    if (!result) return py::error_already_set();
    return result;
}

std::string get_recur_mode(const NDRecur& handle) { return handle.mode; }
std::string recur_repr(const NDRecur& handle) { return "NDRecur(mode='" + handle.mode + "')"; }

}  // namespace

// Nothing is checked here: an unsuitable scheduler or lambda shows up only when the handle is
// called, and `mode` is a label that does not affect how `call_recur` submits. A parent of None is
// stored as empty, the same as one left out.
py::PyResult<NDRecur> NDRecur::create(PyObject* scheduler, PyObject* lambda_func, PyObject* parent_future,
                                      std::optional<std::string> mode) {
    NDRecur handle;
    handle.mode = mode.value_or("sequential");
    handle.scheduler = py::Ref::borrow(scheduler);
    handle.lambda_func = py::Ref::borrow(lambda_func);
    if (parent_future != nullptr && parent_future != Py_None) handle.parent_future = py::Ref::borrow(parent_future);
    return handle;
}

py::Ref make_nd_declaration(PyObject* lambda, PyObject* context) {
    return py::make_instance<NDDeclaration>(NDDeclaration{py::Ref::borrow(lambda), py::Ref::borrow(context)});
}

// The braces fill the fields by position, so their order must follow the struct: mode, scheduler,
// lambda, parent.
py::Ref make_nd_recur(PyObject* scheduler, PyObject* lambda, std::string mode) {
    return py::make_instance<NDRecur>(
        NDRecur{std::move(mode), py::Ref::borrow(scheduler), py::Ref::borrow(lambda), py::Ref()});
}

py::PyResult<py::Ref> nd_context_scheduler(PyObject* context) {
    // A missing attribute gives 0, but any other error while looking gives -1 and is raised, so a
    // failing property on the context is not silently replaced by a new scheduler.
    const int has = PyObject_HasAttrStringWithError(context, "nd_scheduler");
    if (has < 0) return py::error_already_set();
    if (has == 1) {
        py::Ref present = py::Ref::steal(PyObject_GetAttrString(context, "nd_scheduler"));
        if (!present) return py::error_already_set();
        if (present.get() != Py_None) return present;
    }
    // Each setting falls back on its own: a context with only `nd_workers` = 4 leads to
    // NDScheduler(4, "sequential", False).
    py::Ref workers = attribute_or(context, "nd_workers", py::Ref::steal(PyLong_FromLong(0)));
    py::Ref mode = attribute_or(context, "nd_mode", py::Ref::steal(PyUnicode_FromString("sequential")));
    py::Ref memoize = attribute_or(context, "nd_memoize", py::Ref::borrow(Py_False));
    if (!workers || !mode) return py::error_already_set();
    // The class is looked up by name at call time, so whatever `morvel.nd` then holds as
    // `NDScheduler` is used.
    py::Ref module = py::Ref::steal(PyImport_ImportModule("morvel.nd"));
    if (!module) return py::error_already_set();
    py::Ref made = py::Ref::steal(
        PyObject_CallMethod(module.get(), "NDScheduler", "OOO", workers.get(), mode.get(), memoize.get()));
    if (!made) return py::error_already_set();
    // The context must accept new attributes: when storing fails, the call fails as well and the
    // new scheduler is not returned.
    if (PyObject_SetAttrString(context, "nd_scheduler", made.get()) < 0) return py::error_already_set();
    return made;
}

// The mode is read from the scheduler, not from the context, so changing `nd_mode` after the
// scheduler was stored does not by itself change how it runs.
py::PyResult<py::Ref> nd_run_on_scheduler(PyObject* scheduler, PyObject* seed, PyObject* lambda) {
    py::Ref mode = py::Ref::steal(PyObject_GetAttrString(scheduler, "mode"));
    if (!mode) return py::error_already_set();
    if (!PyUnicode_Check(mode.get())) return py::raise_not_instance(mode.get(), "PyString");
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(mode.get(), &length);
    if (utf8 == nullptr) return py::error_already_set();
    // The view points into the str held by `mode`, which therefore has to stay alive until the
    // comparisons are done.
    const std::string_view text(utf8, static_cast<size_t>(length));
    // The match is exact and case-sensitive: "thread" selects execute_thread, while "Thread" falls
    // through to execute_sync.
    const char* method = text == "process" ? "execute_process" : text == "thread" ? "execute_thread" : "execute_sync";
    py::Ref result = py::Ref::steal(PyObject_CallMethod(scheduler, method, "OO", seed, lambda));
    if (!result) return py::error_already_set();
    return result;
}

// This spec has no constructor entry, unlike the one for NDRecur; declarations are made through
// `make_nd_declaration`.
const py::ClassSpec& python_class(py::Tag<NDDeclaration>) {
    static constexpr py::Slot slots[] = {
        py::slot_call<&call_declaration>("__call__($self, seed)"),
        py::slot_repr<&declaration_repr>(),
    };
    static const py::ClassSpec spec{
        .name = "NDDeclaration",
        .module = "morvel._zolt",
        .doc = "Wrapper for ND declaration form: `f = ~~(n, recur) => { body }`.\n\nStores the ND lambda and the "
               "execution context. When called with `f(seed)`,\ncreates an NDScheduler and dispatches the recursion.",
        .slots = slots,
    };
    return spec;
}

const py::ClassSpec& python_class(py::Tag<NDRecur>) {
    static constexpr py::Slot slots[] = {
        py::slot_call<&call_recur>("__call__($self, value)"),
        py::slot_repr<&recur_repr>(),
    };
    static constexpr py::Property properties[] = {
        py::getter<&get_recur_mode>("mode", "Execution mode: 'sequential', 'threads', or 'processes'"),
    };
    static const py::ClassSpec spec{
        .name = "NDRecur",
        .module = "morvel._zolt",
        .doc = "NDRecur(scheduler, lambda_func, parent_future=None, mode=\"sequential\")\n--\n\nCallable for ND "
               "recursion.\n\nHolds a reference to the scheduler and lambda, enabling recursive calls\nfrom within ND "
               "lambda bodies.",
        .constructor = py::constructor<&NDRecur::create>(),
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

}  // namespace morvel::nd
