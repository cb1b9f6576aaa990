// Python callables, code-carrying objects and the locals refresh after a Python call.
#include "exec/vm/python_calls.h"

#include "bytecode/nested_code.h"
#include "exec/vm/module_name_rebind.h"
#include "exec/vm/ops/held_ref.h"
#include "python/errors.h"
#include "python/ref.h"
#include "runtime/code_from_object.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"

#include <array>
#include <utility>

namespace morvel::vm {

namespace {

constexpr const char* kNoContextText = "Function requires context but VM has no context available";

// A name made once: attribute reads with it skip making and hashing a str each time.
PyObject* interned(const char* text) {
    PyObject* name = PyUnicode_InternFromString(text);
    if (name == nullptr) PyErr_Clear();
    return name;
}

// Reads the attribute into `found`: 1 when present, 0 when absent, -1 with an exception set.
// Builtin functions hold no attributes of their own, so they have neither name looked for here.
int optional_attribute(PyObject* object, PyObject* name, const char* text, PyObject** found) {
    *found = nullptr;
    if (PyCFunction_CheckExact(object)) return 0;
    if (name == nullptr) return PyObject_GetOptionalAttrString(object, text, found);
    return PyObject_GetOptionalAttr(object, name, found);
}

// A failing read counts as "no": only a present attribute whose truth test fails is an error.
Result<bool, VMError> wants_context(PyObject* callable) {
    static PyObject* const name = interned("pass_context");
    PyObject* flag = nullptr;
    if (optional_attribute(callable, name, "pass_context", &flag) <= 0) {
        PyErr_Clear();
        return false;
    }
    py::Ref held = py::Ref::steal(flag);
    int truth = PyObject_IsTrue(held.get());
    if (truth < 0) return err(take_python_error());
    return truth == 1;
}

}  // namespace

namespace {

// The positional tuple holds `leading` (when given) before the Python forms of the words.
// Calls with at most this many arguments pass them in an array on the C stack.
constexpr size_t kInlineArguments = 8;

// The same call through the vectorcall protocol, with no tuple made for the arguments.
Result<values::Value, VMError> vectorcall_with(PyObject* callable, PyObject* leading,
                                               std::span<const values::Value> args, PyObject* kwargs) {
    // Slot 0 is free for the callee (PY_VECTORCALL_ARGUMENTS_OFFSET).
    std::array<PyObject*, kInlineArguments + 2> stack;
    size_t count = 0;
    struct Release {
        std::array<PyObject*, kInlineArguments + 2>& stack;
        size_t& count;
        bool leading;
        ~Release() {
            for (size_t i = leading ? 1 : 0; i < count; ++i) Py_DECREF(stack[1 + i]);
        }
    } release{stack, count, leading != nullptr};
    if (leading != nullptr) stack[1 + count++] = leading;
    for (values::Value arg : args) {
        auto object = ops::held_python(arg);
        if (!object) return err(std::move(object).error());
        stack[1 + count++] = object->release();
    }
    PyObject* result = kwargs == nullptr
                           ? PyObject_Vectorcall(callable, stack.data() + 1, count | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr)
                           : PyObject_VectorcallDict(callable, stack.data() + 1, count, kwargs);
    if (result == nullptr) return err(take_python_error());
    auto word = value_from_python(result);
    Py_DECREF(result);
    return word;
}

Result<values::Value, VMError> call_with(PyObject* callable, PyObject* leading, std::span<const values::Value> args,
                                         PyObject* kwargs) {
    if (args.size() + 1 <= kInlineArguments) return vectorcall_with(callable, leading, args, kwargs);
    const size_t first = leading != nullptr ? 1 : 0;
    py::Ref positional = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(first + args.size())));
    if (!positional) return err(take_python_error());
    if (leading != nullptr) PyTuple_SET_ITEM(positional.get(), 0, py::Ref::borrow(leading).release());
    for (size_t i = 0; i < args.size(); ++i) {
        auto object = value_to_python(args[i]);
        if (!object) return err(std::move(object).error());
        PyTuple_SET_ITEM(positional.get(), static_cast<Py_ssize_t>(first + i), object->release());
    }
    py::Ref result = py::Ref::steal(PyObject_Call(callable, positional.get(), kwargs));
    if (!result) return err(take_python_error());
    return value_from_python(result.get());
}

}  // namespace

Result<values::Value, VMError> call_python_plain(PyObject* callable, std::span<const values::Value> args,
                                                 PyObject* kwargs) {
    return call_with(callable, nullptr, args, kwargs);
}

Result<values::Value, VMError> call_operator_function(PyObject* callable, values::Value left, values::Value right) {
    auto left_object = value_to_python(left);
    if (!left_object) return err(std::move(left_object).error());
    auto right_object = value_to_python(right);
    if (!right_object) return err(std::move(right_object).error());
    PyObject* operands[] = {left_object->get(), right_object->get()};
    py::Ref result = py::Ref::steal(PyObject_Vectorcall(callable, operands, 2, nullptr));
    if (!result) return err(take_python_error());
    return value_from_python(result.get());
}

Result<values::Value, VMError> call_python(Host& host, PyObject* callable, std::span<const values::Value> args,
                                           PyObject* kwargs) {
    auto context = wants_context(callable);
    if (!context) return err(std::move(context).error());
    PyObject* context_object = nullptr;
    if (*context) {
        context_object = host.context();
        if (context_object == nullptr) return err(VMError::runtime_error(kNoContextText));
    }
    return call_with(callable, context_object, args, kwargs);
}

Result<compiler::CodeRef, VMError> expect_code_object(values::Value word, PyObject* object) {
    compiler::CodeRef code = compiler::nested_code_of(word);
    if (!code) return err(VMError::type_error("Expected CodeObject: " + py::not_instance_text(object, "CodeObject")));
    return code;
}

Result<std::optional<CarriedCode>, VMError> vm_code_of(PyObject* object, values::StructRegistry& /*registry*/) {
    if (auto target = function_word_forms().frame_target) {
        CarriedCode carried;
        const int kind = target(object, carried.code, carried.closure);
        if (kind == 1) return std::optional<CarriedCode>(std::move(carried));
        if (kind == 0) return std::optional<CarriedCode>();
    }
    static PyObject* const name = interned("vm_code");
    PyObject* attribute = nullptr;
    if (optional_attribute(object, name, "vm_code", &attribute) <= 0) {
        PyErr_Clear();
        return std::optional<CarriedCode>();
    }
    py::Ref held = py::Ref::steal(attribute);
    // A CodeObject instance gives its own code; any other object is read as a description and
    // verified, and a refusal is the call's error.
    auto code = code_from_object(held.get());
    if (!code) return err(std::move(code).error());
    return std::optional<CarriedCode>(CarriedCode{std::move(*code), {}});
}

std::vector<ExportableGlobal> next_exportable_global(const Frame& frame, Host& host) {
    std::vector<ExportableGlobal> found;
    if (!frame.code) return found;
    for (const auto& [name, slot] : frame.code->slotmap()) {
        if (slot < frame.locals.size()) {
            values::Value local = frame.locals[slot];
            if (local.is_struct() || local.is_bigint() || local.is_function()) continue;
        }
        auto global = host.get_global(name);
        if (!global || !*global) continue;
        found.push_back(ExportableGlobal{name, slot, **global});
    }
    return found;
}

Result<void, VMError> resync_locals(VM& vm, Frame& frame, Host& host) {
    values::StructRegistry& registry = vm.structs();
    for (const ExportableGlobal& global : next_exportable_global(frame, host)) {
        if (global.slot < frame.locals.size()) {
            MORVEL_TRY(vm_value_retain(registry, global.value));
            values::Value old = std::exchange(frame.locals[global.slot], global.value);
            MORVEL_TRY(vm_value_release(registry, old));
        }
        MORVEL_TRY(set_module_name_from_host(vm, global.name, global.value));
    }
    return {};
}

}  // namespace morvel::vm
