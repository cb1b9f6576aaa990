// Constants of Python input, run on a VM: objects without an IR literal form arrive as the very
// objects, literals and tuples as equal values, also from inside a nested function and as the
// callee and keyword value of a Call object, and nothing is left holding them once code and
// result are gone.
#include "compiler/python_input.h"
#include "exec/vm/run_loop.h"
#include "exec/vm/vm.h"
#include "host/globals.h"
#include "host/standalone_host.h"
#include "python_objects.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/object_table.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace python_objects;
using morvel::ir::IROpCode;

constexpr int kCall = static_cast<int>(IROpCode::Call);
constexpr int kLambda = static_cast<int>(IROpCode::OpLambda);
constexpr int kTupleLiteral = static_cast<int>(IROpCode::TupleLiteral);

// Compiles `program` as Python input, runs it on a fresh VM and host and gives back the Python
// form of its value (empty after a failure, reported).
py::Ref run_python_input(PyObject* program) {
    morvel::compiler::UnifiedCompiler engine;
    auto code = morvel::compiler::compile_python_object(engine, program);
    if (!code.ok()) {
        ADD_FAILURE() << "compile: " << code.error().message;
        return {};
    }
    morvel::vm::VM vm;
    morvel::hosts::VMHost host(
        std::make_shared<morvel::hosts::Globals>(std::make_shared<morvel::values::StructRegistry>()));
    auto value = morvel::vm::vm_run_code(vm, *code, {}, host);
    if (!value.ok()) {
        ADD_FAILURE() << "run: " << morvel::vm::vm_error_display(value.error());
        return {};
    }
    auto object = morvel::vm::value_to_python(*value);
    morvel::vm::vm_value_discard(vm.structs(), *value);
    if (!object.ok()) {
        ADD_FAILURE() << "the result has no Python form";
        return {};
    }
    return std::move(*object);
}

enum class Arrives { AsTheObject, AsAnEqualValue };

TEST(PythonInputRun, ConstantsArriveAsTheObjectsOrEqualValues) {
    struct Case {
        const char* expression;
        Arrives arrives;
    };
    const Case cases[] = {
        {"{'a': [1, 2]}", Arrives::AsTheObject},
        {"{1, 2, 3}", Arrives::AsTheObject},
        {"Thing()", Arrives::AsTheObject},
        {"__import__('decimal').Decimal('1.25')", Arrives::AsTheObject},
        {"b'raw'", Arrives::AsTheObject},
        {"__import__('collections').namedtuple('P', 'x y')(1, 2)", Arrives::AsTheObject},
        {"(1, 'a', 2.5, (None, True))", Arrives::AsAnEqualValue},
        {"2 ** 100", Arrives::AsAnEqualValue},
        {"1 + 2j", Arrives::AsAnEqualValue},
        {"'text'", Arrives::AsAnEqualValue},
        {"-7", Arrives::AsAnEqualValue},
        {"0.5", Arrives::AsAnEqualValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        py::Ref constant = python_eval(c.expression);
        ASSERT_TRUE(constant);
        const size_t handles = morvel::values::object_table().live_slots();
        const Py_ssize_t count = Py_REFCNT(constant.get());
        {
            py::Ref result = run_python_input(constant.get());
            ASSERT_TRUE(result);
            if (c.arrives == Arrives::AsTheObject) {
                EXPECT_EQ(result.get(), constant.get());
            } else {
                EXPECT_TRUE(Py_IS_TYPE(result.get(), Py_TYPE(constant.get())));
                EXPECT_EQ(PyObject_RichCompareBool(result.get(), constant.get(), Py_EQ), 1);
            }
        }
        EXPECT_EQ(morvel::values::object_table().live_slots(), handles) << "handles left behind";
        EXPECT_EQ(Py_REFCNT(constant.get()), count) << "the constant's count is not given back";
        EXPECT_FALSE(PyErr_Occurred());
    }
}

TEST(PythonInputRun, ConstantsKeepTheirIdentityInsideOperandsAndNestedFunctions) {
    py::Ref dict = python_eval("{'k': 1}");
    py::Ref thing = python_eval("Thing()");
    ASSERT_TRUE(dict && thing);

    // (dict, (thing, 3)) built by TupleLiteral from two constants, one inside a tuple operand.
    py::Ref built = run_python_input(
        py_op(kTupleLiteral, refs(dict.clone(), py_tuple(refs(thing.clone(), py_int(3))))).get());
    ASSERT_TRUE(built && PyTuple_Check(built.get()) && PyTuple_GET_SIZE(built.get()) == 2);
    EXPECT_EQ(PyTuple_GET_ITEM(built.get(), 0), dict.get());
    PyObject* inner = PyTuple_GET_ITEM(built.get(), 1);
    ASSERT_TRUE(PyTuple_Check(inner) && PyTuple_GET_SIZE(inner) == 2);
    EXPECT_EQ(PyTuple_GET_ITEM(inner, 0), thing.get());

    // (lambda: dict)() with the same object used twice: the body is compiled by a compiler of
    // its own, which still finds the constant.
    py::Ref lambda = py_op(kLambda, refs(py_list({}), py_op(kTupleLiteral, refs(dict.clone(), dict.clone()))));
    py::Ref called = run_python_input(py_list(refs(py_op(kCall, refs(std::move(lambda))))).get());
    ASSERT_TRUE(called && PyTuple_Check(called.get()) && PyTuple_GET_SIZE(called.get()) == 2);
    EXPECT_EQ(PyTuple_GET_ITEM(called.get(), 0), dict.get());
    EXPECT_EQ(PyTuple_GET_ITEM(called.get(), 1), dict.get());

    // A Call object whose callee and keyword value are both constants: a Python function given
    // the very dict by keyword.
    py::Ref pick = python_eval("lambda *args, **kwargs: (args, kwargs['k'])");
    ASSERT_TRUE(pick);
    py::Ref kwargs = py::Ref::steal(PyDict_New());
    PyDict_SetItemString(kwargs.get(), "k", dict.get());
    py::Ref picked = run_python_input(py_call(pick.clone(), refs(thing.clone()), std::move(kwargs)).get());
    ASSERT_TRUE(picked && PyTuple_Check(picked.get()) && PyTuple_GET_SIZE(picked.get()) == 2);
    PyObject* args = PyTuple_GET_ITEM(picked.get(), 0);
    ASSERT_TRUE(PyTuple_Check(args) && PyTuple_GET_SIZE(args) == 1);
    EXPECT_EQ(PyTuple_GET_ITEM(args, 0), thing.get());
    EXPECT_EQ(PyTuple_GET_ITEM(picked.get(), 1), dict.get());
}

}  // namespace
