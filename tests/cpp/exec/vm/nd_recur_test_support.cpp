// ND lambda bodies, VMFunction objects and the snippet globals of the ND recursion tests.
#include "nd_recur_test_support.h"

#include "host/current_host.h"
#include "host/globals.h"
#include "host/vm_function.h"
#include "objects/nd/nd_depth.h"
#include "objects/nd/nd_parallel.h"
#include "objects/nd/nd_vm_decl.h"
#include "objects/nd/nd_vm_recur.h"
#include "python/errors.h"
#include "python/type_object.h"
#include "runtime/python_values.h"
#include "values/value_ops.h"

namespace vm_test {

namespace {

using morvel::py::Ref;

// Emits nothing unless shape.probe is set. The call's result is popped straight away, so the stack
// is as deep after the probe as before it and the rest of the body is the same with or without it.
void emit_probe(Assembler& a, BodyShape shape) {
    if (!shape.probe) return;
    a.load_scope("probe").load_local("n").op(OpCode::Call, 1).op(OpCode::PopTop);
}

// recur(n - k)
void emit_recur(Assembler& a, int64_t k) {
    // The callee goes below its argument, and Call with one argument leaves the result on the
    // stack. With n = 5 and k = 2 this calls recur(3).
    a.load_local("recur").load_local("n").load_int(k).op(OpCode::Sub).op(OpCode::Call, 1);
}

// The lambda is borrowed from args, and "p" turns any Python truth value into 0 or 1. release()
// hands the new reference to the interpreter.
PyObject* nd_vm_decl_fn(PyObject*, PyObject* args) {
    PyObject* lambda = nullptr;
    int memoize = 0;
    if (!PyArg_ParseTuple(args, "Op", &lambda, &memoize)) return nullptr;
    return morvel::nd::make_nd_vm_decl(lambda, memoize != 0).release();
}

PyObject* nd_parallel_decl_fn(PyObject*, PyObject* args) {
    PyObject* lambda = nullptr;
    int memoize = 0;
    if (!PyArg_ParseTuple(args, "Op", &lambda, &memoize)) return nullptr;
    return morvel::nd::make_nd_parallel_decl(lambda, memoize != 0).release();
}

PyObject* nd_depth_exceeded_fn(PyObject*, PyObject*) { return PyBool_FromLong(morvel::nd::nd_depth_exceeded()); }

// Gives a borrowed pointer into the instance, which the caller's args tuple keeps alive during the
// call. A nullptr means that a Python error is already set, by the parse or by the TypeError here,
// so callers just return nullptr themselves.
const morvel::nd::NDVmRecur* handle_arg(PyObject* args) {
    PyObject* handle = nullptr;
    if (!PyArg_ParseTuple(args, "O", &handle)) return nullptr;
    auto* instance = morvel::py::as_instance<morvel::nd::NDVmRecur>(handle);
    if (instance == nullptr) PyErr_SetString(PyExc_TypeError, "not an NDVmRecur");
    return instance != nullptr ? &instance->value() : nullptr;
}

PyObject* handle_depth_fn(PyObject*, PyObject* args) {
    const auto* handle = handle_arg(args);
    return handle != nullptr ? PyLong_FromUnsignedLongLong(handle->depth) : nullptr;
}

PyObject* memo_size_fn(PyObject*, PyObject* args) {
    const auto* handle = handle_arg(args);
    return handle != nullptr ? PyLong_FromSize_t(handle->memo.size()) : nullptr;
}

// The table has no null end entry because snippet_globals walks it with a range-for. It must have
// static storage: each function object made by PyCFunction_New keeps a pointer to its entry.
PyMethodDef g_functions[] = {
    {"nd_vm_decl", nd_vm_decl_fn, METH_VARARGS, nullptr},
    {"nd_parallel_decl", nd_parallel_decl_fn, METH_VARARGS, nullptr},
    {"nd_depth_exceeded", nd_depth_exceeded_fn, METH_NOARGS, nullptr},
    {"handle_depth", handle_depth_fn, METH_VARARGS, nullptr},
    {"memo_size", memo_size_fn, METH_VARARGS, nullptr},
};

}  // namespace

// Each level adds 1 to the result of the level below, so n = 3 gives ((0 + 1) + 1) + 1 = 3 after
// four calls. The addition follows the call, so every level stays pending until n reaches 0.
CodeRef count_body(BodyShape shape) {
    Assembler a("count");
    a.params(2);
    a.local("n");
    a.local("recur");
    emit_probe(a, shape);
    a.load_local("n").load_int(0).op(OpCode::Gt);
    // The target is not known yet; patch fills it in once the zero branch begins.
    uint32_t at_zero = a.jump(OpCode::JumpIfFalse);
    emit_recur(a, 1);
    a.load_int(1).op(OpCode::Add).op(OpCode::Return);
    a.patch(at_zero, a.here());
    if (shape.fail_at_zero) a.load_const(py_text("boom")).op(OpCode::Raise, 0);
    a.load_int(0).op(OpCode::Return);
    return a.build();
}

CodeRef fib_body(BodyShape shape) {
    Assembler a("fib");
    a.params(2);
    a.local("n");
    a.local("recur");
    emit_probe(a, shape);
    a.load_local("n").load_int(2).op(OpCode::Lt);
    uint32_t large = a.jump(OpCode::JumpIfFalse);
    a.load_local("n").op(OpCode::Return);
    a.patch(large, a.here());
    // The result of recur(n - 1) waits on the stack while recur(n - 2) runs, and Add then takes
    // both. For n = 4 that is 2 + 1 = 3.
    emit_recur(a, 1);
    emit_recur(a, 2);
    a.op(OpCode::Add).op(OpCode::Return);
    return a.build();
}

CodeRef call_handle_once() {
    Assembler a("main");
    a.params(2);
    a.load_local("h").load_local("seed").op(OpCode::Call, 1).op(OpCode::Return);
    return a.build();
}

CodeRef call_handle_catching() {
    Assembler a("main");
    a.params(2);
    a.local("h");
    a.local("seed");
    uint32_t setup = a.jump(OpCode::SetupExcept);
    // On the normal path the handler is removed before the return, with the call's result still on
    // the stack.
    a.load_local("h").load_local("seed").op(OpCode::Call, 1).op(OpCode::PopHandler).op(OpCode::Return);
    a.patch(setup, a.here());
    // The match leaves a truth value for JumpIfFalse. On a match the exception is cleared first,
    // so after_catch runs with none pending and its result becomes the result of main.
    a.op(OpCode::CheckExcMatch, a.constant(py_text("Exception")));
    uint32_t no_match = a.jump(OpCode::JumpIfFalse);
    a.op(OpCode::ClearException).load_scope("after_catch").op(OpCode::Call, 0).op(OpCode::Return);
    a.patch(no_match, a.here());
    a.op(OpCode::Raise, 1);
    return a.build();
}

Ref vm_function_of(CodeRef code) {
    // ND handles learn a VMFunction's compiled parts through the forms the engine module installs.
    morvel::hosts::install_vm_function_forms();
    Value word = code_constant(std::move(code));
    auto object = morvel::vm::value_to_python(word);
    (void)morvel::values::value_drop(word);
    if (!object) {
        ADD_FAILURE() << "code constant has no Python form";
        return {};
    }
    auto made = morvel::hosts::VMFunction::create(object->get(), nullptr, nullptr);
    if (!made) {
        // PyErr_Print also clears the error, so none is left pending when the empty Ref is
        // returned.
        PyErr_Print();
        ADD_FAILURE() << "VMFunction::create failed";
        return {};
    }
    Ref function = morvel::py::make_instance<morvel::hosts::VMFunction>(std::move(*made));
    EXPECT_TRUE(function);
    return function;
}

Ref snippet_globals() {
    Ref globals = Ref::steal(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    for (PyMethodDef& def : g_functions) {
        // PyDict_SetItemString takes its own reference, so the local Ref may let go at the end of
        // each round.
        Ref function = Ref::steal(PyCFunction_New(&def, nullptr));
        PyDict_SetItemString(globals.get(), def.ml_name, function.get());
    }
    Ref count = vm_function_of(count_body());
    Ref fib = vm_function_of(fib_body());
    PyDict_SetItemString(globals.get(), "count_fn", count.get());
    PyDict_SetItemString(globals.get(), "fib_fn", fib.get());
    return globals;
}

std::string run_snippet(const char* source) {
    // Compiled lambdas called from Python run on a host with these (empty) globals.
    morvel::hosts::CurrentHostScope host(
        std::make_shared<morvel::hosts::Globals>(std::make_shared<morvel::values::StructRegistry>()));
    Ref globals = snippet_globals();
    // One dict serves as globals and locals, so names assigned at the top level are visible inside
    // the functions a snippet defines, and "result" can be read back from it.
    Ref done = Ref::steal(PyRun_String(source, Py_file_input, globals.get(), globals.get()));
    if (!done) return "error: " + morvel::py::take_error_text();
    PyObject* result = PyDict_GetItemString(globals.get(), "result");
    if (result == nullptr) return "no result";
    Ref text = Ref::steal(PyObject_Repr(result));
    if (!text) return "error: " + morvel::py::take_error_text();
    // The UTF-8 buffer belongs to the text object, so it is copied into a std::string before that
    // object goes.
    std::string shown = PyUnicode_AsUTF8(text.get());
    // The snippets' functions refer to their globals: the cycle goes now, not at exit.
    PyDict_Clear(globals.get());
    return shown;
}

}  // namespace vm_test
