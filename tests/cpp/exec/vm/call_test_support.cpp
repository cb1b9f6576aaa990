// Nested code constants, native Python callables and function-table access for the call tests.
#include "call_test_support.h"

#include "bytecode/python/nested_code_constant.h"
#include "runtime/python_values.h"

namespace vm_test {

namespace {

// Builds the callees that call tests put on the stack: nested code, functions made from it, and
// Python objects that either come from source text or wrap a C++ body. A wrapped body travels in a
// capsule that serves as the callable's self, where run_body finds it again. When code_constant or
// py_exec cannot produce a word, it records a test failure and returns nil.
constexpr const char* kBodyCapsule = "vm_test.native_body";

void free_body(PyObject* capsule) { delete static_cast<NativeBody*>(PyCapsule_GetPointer(capsule, kBodyCapsule)); }

PyObject* run_body(PyObject* self, PyObject* args) {
    auto* body = static_cast<NativeBody*>(PyCapsule_GetPointer(self, kBodyCapsule));
    return (*body)(args);
}

// Python function objects keep a pointer to their definition, so this needs static storage.
PyMethodDef g_native_method = {"native", run_body, METH_VARARGS, nullptr};

}  // namespace

Value code_constant(CodeRef code) {
    auto word = morvel::compiler::nested_code_constant(std::move(code));
    EXPECT_TRUE(word.ok());
    return word.ok() ? *word : Value::nil();
}

void make_function(Assembler& a, CodeRef code, const std::string& name) {
    a.load_const(code_constant(std::move(code)));
    // Operand 0 means anonymous, so name index 0 is emitted as 1.
    a.op(OpCode::MakeFunction, name.empty() ? 0 : a.name(name) + 1);
}

Value native_callable(NativeBody body) {
    PyObject* capsule = PyCapsule_New(new NativeBody(std::move(body)), kBodyCapsule, &free_body);
    PyObject* function = PyCFunction_New(&g_native_method, capsule);
    // The function holds its own reference to the capsule, so the body now lives as long as the
    // function.
    Py_DECREF(capsule);
    auto handle = morvel::values::object_table_insert(function);
    EXPECT_TRUE(handle.ok());
    return Value::py_handle(*handle);
}

Value py_exec(const char* source) {
    PyObject* globals = PyDict_New();
    PyObject* done = PyRun_String(source, Py_file_input, globals, globals);
    if (done == nullptr) {
        PyErr_Print();
        ADD_FAILURE() << source;
        Py_DECREF(globals);
        return Value::nil();
    }
    Py_DECREF(done);
    // This reference is borrowed from globals, so the conversion must come before globals is
    // released.
    PyObject* result = PyDict_GetItemString(globals, "result");
    EXPECT_NE(result, nullptr) << source;
    auto word = result ? morvel::vm::value_from_python(result) : morvel::Result<Value, VMError>(Value::nil());
    Py_DECREF(globals);
    EXPECT_TRUE(word.ok());
    return word.ok() ? *word : Value::nil();
}

morvel::vm::NativeClosureScope* closure_of(morvel::vm::VM& vm, uint32_t index) {
    if (index >= vm.functions().size()) return nullptr;
    return vm.functions().entries[index].closure.get();
}

}  // namespace vm_test
