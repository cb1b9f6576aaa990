// Bound struct methods and super methods as the call and attribute instructions see them.
#include "exec/vm/bound_methods.h"

#include "exec/vm/super_proxy_support.h"
#include "objects/types/py_method_objects.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"

#include <utility>

namespace morvel::vm {

using values::Value;

namespace {

// The receiver a method object carries, as a word the caller owns.
Result<Value, VMError> receiver_word(VM& vm, std::optional<uint32_t> handle, PyObject* instance) {
    // The caller gets a count of its own, so the struct is retained before its word is handed out;
    // if that fails, only the error goes back. Without a handle, the Python instance is converted
    // instead.
    if (handle) {
        const Value word = Value::struct_slot(*handle);
        MORVEL_TRY(vm_value_retain(vm.structs(), word));
        return word;
    }
    return value_from_python(instance);
}

// A failure to make a method object reads as the Python error's type and message.
VMError as_runtime_error(VMError error) {
    // A RuntimeError passes through as it is, so its text does not get its type put in front.
    if (error.kind() == VMErrorKind::RuntimeError) return error;
    return VMError::runtime_error(vm_error_display(error));
}

}  // namespace

Result<std::optional<BoundCall>, VMError> bound_method_call(VM& vm, PyObject* object) {
    const types::BoundMorvelMethod* bound = types::as_bound_method(object);
    // An empty optional is not a failure: it tells the caller that the object is of another kind.
    if (bound == nullptr) return std::optional<BoundCall>();
    auto receiver = receiver_word(vm, bound->handle_in(vm.struct_registry.get()), bound->instance.get());
    if (!receiver) return err(std::move(receiver).error());
    return std::optional<BoundCall>(BoundCall{bound->func.clone(), *receiver, bound->source_struct});
}

Result<std::optional<BoundCall>, VMError> super_method_call(VM& vm, PyObject* object, std::string_view name) {
    const types::SuperProxy* proxy = types::as_super_proxy(object);
    if (proxy == nullptr) return std::optional<BoundCall>();
    const py::Ref* method = proxy->methods.find(name);
    // An object that is no super proxy gives an empty result, but an unknown name on a real proxy
    // is an error.
    if (method == nullptr) return err(VMError::runtime_error("super has no method '" + std::string(name) + "'"));
    std::optional<std::string> source;
    // A method with no recorded source is still callable; `source` just stays empty.
    if (auto at = proxy->method_sources.find(std::string(name)); at != proxy->method_sources.end()) {
        source = at->second;
    }
    // Taken after the method lookup because the word carries a count: an unknown name returns
    // before there is anything to give back.
    auto receiver = receiver_word(vm, proxy->handle_in(vm.struct_registry.get()), proxy->instance.get());
    if (!receiver) return err(std::move(receiver).error());
    return std::optional<BoundCall>(BoundCall{method->clone(), *receiver, std::move(source)});
}

Result<Value, VMError> bind_instance_method(VM& vm, const values::StructType& type, std::string_view name,
                                            const values::ObjectRef& method, uint32_t handle) {
    std::optional<std::string> definer;
    // The lookup is made only for a type with bases; otherwise `definer` stays empty.
    if (!type.bases.empty()) definer = method_definer(vm.structs().types, type, name);
    auto function = method.object();
    if (!function) return err(value_fault_error(function.error()));
    // The reference from object() is handed on through steal, so it needs no release here, even
    // when making the method fails.
    auto made =
        types::make_bound_method_for_slot(py::Ref::steal(*function), vm.structs(), handle, std::move(definer));
    if (!made) return err(as_runtime_error(std::move(made).error()));
    return value_from_python(made->get());
}

}  // namespace morvel::vm
