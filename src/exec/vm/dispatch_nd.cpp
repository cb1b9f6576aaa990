/*
 * Moves operands from the VM's stack into Python and results back onto it. A handler that runs an
 * operation turns its operand words into owned Python references, calls the host or a declaration
 * factory, and converts the returned object into a word to push. A failing step returns at once
 * with nothing pushed, and operands popped by then stay popped. The only state kept between calls
 * is the cached topos object.
 */
#include "exec/vm/dispatch_nd.h"

#include <utility>

#include "bytecode/operand_layout.h"
#include "objects/nd/nd_declaration.h"
#include "objects/nd/nd_vm_decl.h"
#include "python/binding.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"

namespace morvel::vm::ops {

namespace {

// The Python forms of the two operands on top (the function above the data); the words are
// given back whatever the conversion gives.
struct Operands {
    py::Ref data;
    py::Ref function;
};

// The word is given back only after the conversion, since its count may be what keeps the object
// alive, and before the error test, so a failed conversion gives it back too. An empty stack
// converts nil.
Result<py::Ref, VMError> pop_as_python(VM& vm, Frame& frame) {
    values::Value word = frame.stack.pop_or_nil();
    auto object = value_to_python(word);
    vm_value_discard(vm.structs(), word);
    if (!object) return err(std::move(object).error());
    return std::move(*object);
}

// Both words are popped before either result is tested, so the stack loses two entries even when
// the function fails to convert. If both fail, the function's error is the one reported.
Result<Operands, VMError> pop_operands(VM& vm, Frame& frame) {
    auto function = pop_as_python(vm, frame);
    auto data = pop_as_python(vm, frame);
    if (!function) return err(std::move(function).error());
    if (!data) return err(std::move(data).error());
    return Operands{std::move(*data), std::move(*function)};
}

// The instruction's own Python failures: "{type}: {message}" as a RuntimeError.
VMError python_failure() { return VMError::runtime_error(py::take_error_text()); }

// Whatever kind of error the conversion gives, the caller sees a RuntimeError carrying its text.
Result<void, VMError> push_converted(Frame& frame, const py::Ref& result) {
    auto word = value_from_python(result.get());
    if (!word) {
        // The conversion's own error names the Python failure already.
        return err(VMError::runtime_error(vm_error_display(word.error())));
    }
    frame.stack.push(*word);
    return {};
}

// Shared by all VMs in the process and filled by nd_empty_topos.
py::OnceCell<py::Ref> empty_topos;

}  // namespace

Result<void, VMError> nd_recursion(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    if (arg == 0) {
        MORVEL_TRY_ASSIGN(Operands operands, pop_operands(vm, frame));
        MORVEL_TRY_ASSIGN(py::Ref result, host.nd_recursion(operands.data.get(), operands.function.get()));
        return push_converted(frame, result);
    }
    MORVEL_TRY_ASSIGN(py::Ref lambda, pop_as_python(vm, frame));
    PyObject* context = host.context();
    py::Ref declaration =
        context != nullptr ? nd::make_nd_declaration(lambda.get(), context) : nd::make_nd_vm_decl(lambda.get(), true);
    // Either factory reports failure as an empty reference, with the Python error still pending
    // for python_failure to take.
    if (!declaration) return err(python_failure());
    return push_converted(frame, declaration);
}

Result<void, VMError> nd_map(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    if (arg != 0) {
        // The declaration form of a map is its function itself.
        if (frame.stack.empty()) frame.stack.push(values::Value::nil());
        return {};
    }
    // From here the stack goes from [data, function] to [result].
    MORVEL_TRY_ASSIGN(Operands operands, pop_operands(vm, frame));
    MORVEL_TRY_ASSIGN(py::Ref result, host.nd_map(operands.data.get(), operands.function.get()));
    return push_converted(frame, result);
}

Result<void, VMError> nd_empty_topos(VM&, Frame& frame) {
    // Each new reference is owned as soon as it is returned, so an early exit at any step drops
    // the ones before it.
    const py::Ref* topos = empty_topos.get_or_try_init([]() -> py::PyResult<py::Ref> {
        py::Ref module = py::Ref::steal(PyImport_ImportModule("morvel.nd"));
        if (!module) return py::error_already_set();
        py::Ref topos_class = py::Ref::steal(PyObject_GetAttrString(module.get(), "NDTopos"));
        if (!topos_class) return py::error_already_set();
        py::Ref instance = py::Ref::steal(PyObject_CallMethod(topos_class.get(), "instance", nullptr));
        if (!instance) return py::error_already_set();
        return instance;
    });
    if (topos == nullptr) return err(python_failure());
    return push_converted(frame, *topos);
}

Result<void, VMError> nd_broadcast(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    MORVEL_TRY_ASSIGN(Operands operands, pop_operands(vm, frame));
    // Only the recursion bit is tested: an argument without it runs the map.
    auto result = (arg & compiler::kBroadcastNdRecursion) != 0
                      ? host.nd_recursion_batch(operands.data.get(), operands.function.get())
                      : host.nd_map_batch(operands.data.get(), operands.function.get());
    if (!result) return err(std::move(result).error());
    auto word = value_from_python(result->get());
    // Unlike push_converted, this passes the conversion's error on with its kind unchanged.
    if (!word) return err(std::move(word).error());
    frame.stack.push(*word);
    return {};
}

}  // namespace morvel::vm::ops
