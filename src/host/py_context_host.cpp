/*
 * Runs compiled code against a Python execution context whose globals dict is where names are read
 * and written. run_in_context installs the VM's tables, builds a PyContextHost, drops names left
 * in the VM's own map, runs the code and lends the result word to a callback. During the run, name
 * operations go through known(), which keeps one interned key and one cached word per name, while
 * broadcasts, maps and uncompiled recursions go through call_registry to Python methods. The
 * cached words hold counts in the struct registry, so the host must be destroyed before the VM's
 * tables are uninstalled.
 */
#include "host/py_context_host.h"

#include "exec/tree/closure_scope_conversion.h"
#include "exec/vm/module_name_rebind.h"
#include "exec/vm/run_loop.h"
#include "host/context_registry.h"
#include "host/current_host.h"
#include "host/nd_support.h"
#include "host/plugin_object_attribute.h"
#include "host/vm_function.h"
#include "python/errors.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/thread_context.h"

#include <utility>

namespace morvel::hosts {

using values::Value;
using vm::VMError;

namespace {

// Conversion failures of globals lose their kind here: whatever it was, the result is a runtime
// error carrying the display text.
VMError display_error(const VMError& error) { return VMError::runtime_error(vm::vm_error_display(error)); }

// A failed call into the registry: RuntimeError with the exception's display text, except that
// leaving the program (SystemExit, KeyboardInterrupt) keeps its kind, so Ctrl-C still stops it.
VMError registry_call_failure() {
    // The exception has to be still pending here, so the kind is tested before take_error_text
    // turns it into text.
    if (PyErr_ExceptionMatches(PyExc_SystemExit) || PyErr_ExceptionMatches(PyExc_KeyboardInterrupt))
        return vm::py_err_to_vm_error();
    return VMError::runtime_error(py::take_error_text());
}

// registry.<method>(args...) for the context's registry; its failure to be found is returned
// unchanged.
template <size_t N>
Result<py::Ref, VMError> call_registry(PyObject* context, const char* method, PyObject* const (&args)[N]) {
    MORVEL_TRY_ASSIGN(py::Ref registry, context_registry(context));
    py::Ref name = py::Ref::steal(PyUnicode_InternFromString(method));
    if (!name) return err(registry_call_failure());
    // PyObject_VectorcallMethod expects the receiver in slot 0 and counts it, so the four
    // arguments of a broadcast make an array and a count of five. The slots are borrowed; the
    // local registry reference keeps the receiver alive through the call.
    PyObject* call_args[N + 1];
    call_args[0] = registry.get();
    for (size_t i = 0; i < N; ++i) call_args[i + 1] = args[i];
    py::Ref result = py::Ref::steal(PyObject_VectorcallMethod(name.get(), call_args, N + 1, nullptr));
    if (!result) return err(registry_call_failure());
    return result;
}

}  // namespace

PyContextHost::PyContextHost(PyObject* context, std::shared_ptr<values::StructRegistry> registry)
    : registry_(std::move(registry)) {
    if (context == nullptr) return;
    context_ = py::Ref::borrow(context);
    py::Ref globals = py::Ref::steal(PyObject_GetAttrString(context, "globals"));
    if (!globals) {
        // A context without the attribute is allowed, so the exception is cleared; left pending,
        // it would surface in some later, unrelated Python call.
        PyErr_Clear();
        return;
    }
    // Subclasses of dict pass too, but the PyDict_ functions used below go past any item methods
    // they override.
    if (PyDict_Check(globals.get())) globals_ = std::move(globals);
}

PyContextHost::~PyContextHost() {
    // Each cached word still holds the count it got when it was converted. Names that were only
    // written, tested or deleted have the initial nil here.
    for (auto& [name, entry] : known_) vm::vm_value_discard(*registry_, entry.word);
}

// The returned pointer stays good while other names are added, because an unordered_map does not
// move its elements when it rehashes. The transparent hash lets a repeated lookup run on the
// string_view without building a std::string.
Result<PyContextHost::Known*, VMError> PyContextHost::known(std::string_view name) {
    auto at = known_.find(name);
    if (at != known_.end()) return &at->second;
    // The key stays a raw pointer until it is interned, since interning may replace it with
    // another object; only the final pointer is put in a Ref.
    PyObject* key = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
    if (key == nullptr) return err(VMError::runtime_error(py::take_error_text()));
    // Interned keys make every later dict probe of the name a pointer comparison.
    PyUnicode_InternInPlace(&key);
    Known entry;
    entry.key = py::Ref::steal(key);
    return &known_.emplace(std::string(name), std::move(entry)).first->second;
}

// The cache compares object identity. That is reliable because the entry keeps its own reference
// to the object, so the address cannot be reused for a different one while the word is cached.
Result<std::optional<Value>, VMError> PyContextHost::get_global(std::string_view name) {
    if (!globals_) return std::optional<Value>();
    MORVEL_TRY_ASSIGN(Known * entry, known(name));
    PyObject* item = nullptr;
    const int found = PyDict_GetItemRef(globals_.get(), entry->key.get(), &item);
    if (found < 0) return err(VMError::runtime_error(py::take_error_text()));
    if (found == 0) return std::optional<Value>();
    py::Ref object = py::Ref::steal(item);
    // The same object as last time: the word handed out then still stands for it.
    if (object.get() == entry->object.get()) return std::optional<Value>(entry->word);
    // The new object is converted before the old word is discarded, so a failed conversion leaves
    // the cached word and object as a matching pair.
    auto word = vm::value_from_python(object.get());
    if (!word) return err(display_error(word.error()));
    vm::vm_value_discard(*registry_, entry->word);
    entry->word = *word;
    entry->object = std::move(object);
    return std::optional<Value>(entry->word);
}

// The cached word is left alone: the next get_global compares the dict's object with the cached
// one and converts again if they differ.
Result<void, VMError> PyContextHost::set_global(std::string_view name, Value value) {
    if (!globals_) return {};
    MORVEL_TRY_ASSIGN(Known * entry, known(name));
    auto object = vm::value_to_python(value);
    if (!object) return err(display_error(object.error()));
    if (PyDict_SetItem(globals_.get(), entry->key.get(), object->get()) < 0)
        return err(VMError::runtime_error(py::take_error_text()));
    return {};
}

Result<void, VMError> PyContextHost::delete_global(std::string_view name) {
    if (!globals_) return {};
    MORVEL_TRY_ASSIGN(Known * entry, known(name));
    // The entry in known_ survives the deletion. Reads ask the dict first, so its old word is not
    // handed out while the name is missing.
    if (PyDict_DelItem(globals_.get(), entry->key.get()) < 0) return err(VMError::runtime_error(py::take_error_text()));
    return {};
}

// A bool cannot carry an error, so a failure to make the key or to probe the dict counts as the
// name being absent.
bool PyContextHost::has_global(std::string_view name) {
    if (!globals_) return false;
    auto entry = known(name);
    if (!entry) return false;
    const int held = PyDict_Contains(globals_.get(), (*entry)->key.get());
    if (held < 0) PyErr_Clear();
    return held > 0;
}

Result<PyObject*, VMError> PyContextHost::registry() {
    MORVEL_TRY_ASSIGN(py::Ref registry, context_registry(context_.get()));
    return registry.release();
}

vm::ClosureRef PyContextHost::globals_ref(const vm::ClosureRef& frame_closure) {
    if (frame_closure) return frame_closure;
    if (!globals_) return {};
    return std::make_shared<scope::DictClosureScope>(globals_.clone(), registry_);
}

Result<Value, VMError> PyContextHost::get_attr(Value object, std::string_view name) {
    auto receiver = vm::value_to_python(object);
    if (!receiver) return err(std::move(receiver).error());
    auto plugin = plugin_object_attribute(receiver->get(), name);
    if (!plugin) return err(std::move(plugin).error());
    // An empty optional is not a failure; it means Python's own attribute protocol decides.
    if (*plugin) return **plugin;
    return vm::ops::python_object_get_attr(receiver->get(), name);
}

Result<void, VMError> PyContextHost::update_globals(PyObject* dict) {
    if (!globals_) return {};
    if (PyDict_Update(dict, globals_.get()) < 0) return err(VMError::runtime_error(py::take_error_text()));
    return {};
}

Result<PyObject*, VMError> PyContextHost::broadcast(PyObject* target, PyObject* op, PyObject* operand,
                                                    bool is_filter) {
    // An absent operand becomes None because a null pointer is not a valid vectorcall argument.
    PyObject* const args[] = {target, op, operand != nullptr ? operand : Py_None, is_filter ? Py_True : Py_False};
    MORVEL_TRY_ASSIGN(py::Ref result, call_registry(context_.get(), "_apply_broadcast", args));
    return result.release();
}

Result<py::Ref, VMError> PyContextHost::nd_recursion(PyObject* seed, PyObject* lambda) {
    // A compiled lambda needs no registry: its handle always memoizes.
    if (py::as_instance<VMFunction>(lambda) != nullptr) return nd_recursion_once(seed, lambda, true);
    // The count is a named local so that it lasts until the registry call has returned; a refused
    // entry returns before that call is made.
    MORVEL_TRY_ASSIGN(NdRecursionCount counted, NdRecursionCount::enter());
    (void)counted;
    PyObject* const args[] = {seed, lambda};
    return call_registry(context_.get(), "execute_nd_recursion_py", args);
}

Result<py::Ref, VMError> PyContextHost::nd_map(PyObject* data, PyObject* func) {
    PyObject* const args[] = {data, func};
    return call_registry(context_.get(), "execute_nd_map_py", args);
}

Result<py::Ref, VMError> PyContextHost::nd_recursion_batch(PyObject* seeds, PyObject* lambda) {
    return sequential_nd_batch(seeds, [&](PyObject* seed) { return nd_recursion(seed, lambda); });
}

Result<py::Ref, VMError> PyContextHost::nd_map_batch(PyObject* items, PyObject* func) {
    return sequential_nd_batch(items, [&](PyObject* item) { return nd_map(item, func); });
}

Result<void, VMError> run_in_context(vm::VM& vm, compiler::CodeRef code, PyObject* context,
                                     std::span<const Value> args, std::span<const vm::KeywordArgument> kwargs,
                                     vm::ClosureRef closure,
                                     const std::function<Result<void, VMError>(Value)>& on_result) {
    // Declared before the host and the result so that it is destroyed after both, on the early
    // error return as well.
    values::VmContextScope tables(vm.thread_tables());
    CurrentHostScope no_outer_globals(GlobalsRef{});
    Result<void, VMError> outcome;
    {
        // The host's words count in the VM's tables, so it goes while they are installed.
        PyContextHost host(context, vm.struct_registry);
        // The dict is where the names live: what an earlier run left in the VM's own map would
        // shadow the values Python has put there since.
        if (host.globals() != nullptr && !vm.vm_globals.empty()) {
            // The block functions' bindings of those names go too: the dict answers them, and a
            // function of the block stays a member, seeing the dict's names as they change.
            for (const vm::NameMap::Entry& entry : vm.vm_globals.entries()) {
                (void)vm::hide_sibling_binding(vm.functions(), entry.name, entry.value, values::Value::nil());
                vm::vm_value_discard(vm.structs(), entry.value);
            }
            vm.vm_globals.clear();
        }
        auto ran = vm::vm_run_code(vm, std::move(code), args, host, std::move(closure), kwargs);
        if (!ran) return err(std::move(ran).error());
        // The callback's outcome is stored rather than returned at once, so the result word is
        // given back even when the callback fails.
        outcome = on_result(*ran);
        vm::vm_value_discard(vm.structs(), *ran);
    }
    return outcome;
}

}  // namespace morvel::hosts
