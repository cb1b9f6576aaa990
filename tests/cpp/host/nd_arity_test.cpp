// The ND operators' parameter-count check over the three ways a callable shows its count.
#include "host/nd_arity.h"

#include "engine/pipeline/pipeline.h"
#include "host/vm_function.h"
#include "host_package_path.h"
#include "python/ref.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>

namespace nd_arity_test {

using morvel::py::Ref;

// Passes check_nd_arity callables that reveal a parameter count in different ways, or not at all,
// and compares the outcome as text, an empty string standing for a pass. A compiled function comes
// from a real pipeline, while SimpleNamespace objects imitate the attributes the check reads,
// params and vm_code.nargs. That lets each source be tested alone, without a real callable behind
// it.
Ref evaluate(const char* expression) {
    Ref scope = Ref::steal(PyDict_New());
    PyDict_SetItemString(scope.get(), "__builtins__", PyEval_GetBuiltins());
    Ref object = Ref::steal(PyRun_String(expression, Py_eval_input, scope.get(), scope.get()));
    if (!object) PyErr_Print();
    EXPECT_TRUE(object) << expression;
    return object;
}

// "" when the check passes, else the TypeError's text.
std::string check(PyObject* func, uint64_t expected, const char* op) {
    auto checked = morvel::hosts::check_nd_arity(func, expected, op);
    // Success carries no text, so a table row can state a pass or a failure in the same column.
    if (checked) return "";
    EXPECT_EQ(checked.error().kind(), morvel::vm::VMErrorKind::TypeError);
    return checked.error().message();
}

TEST(NdArity, CountsOfCompiledFunctionsParamsAndVmCode) {
    put_host_package_on_path();
    morvel::hosts::install_vm_function_forms();
    morvel::engine::Pipeline pipeline;
    auto two = pipeline.execute("(value, recur) => { value }");
    ASSERT_TRUE(two.ok()) << two.error().message;
    Ref one_param = evaluate("__import__('types').SimpleNamespace(params=['x'])");
    Ref three_by_code = evaluate("__import__('types').SimpleNamespace(vm_code=__import__('types').SimpleNamespace(nargs=3))");

    struct Row {
        PyObject* func;
        uint64_t expected;
        const char* op;
        const char* error;
    };
    // Each source appears with its true count and with a wrong one: params=['x'] counts as 1, so
    // it passes for 1 and fails for 2. The text for two expected parameters also names them.
    const Row rows[] = {
        {two->get(), 2, "~~", ""},
        {two->get(), 1, "~>", "~> expects a function with 1 parameters, got 2"},
        {one_param.get(), 1, "~>", ""},
        {one_param.get(), 2, "~~", "~~ expects a function with 2 parameters (value, recur), got 1"},
        {three_by_code.get(), 3, "~>", ""},
        {three_by_code.get(), 1, "~>", "~> expects a function with 1 parameters, got 3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        EXPECT_EQ(check(row.func, row.expected, row.op), row.error);
    }
}

TEST(NdArity, CallablesWithoutAKnownCountPassWhateverTheirArity) {
    // A params attribute without a length falls through to vm_code; a vm_code whose nargs is no
    // int means nothing to check either.
    const char* callables[] = {
        "lambda a, b, c: a",
        "__import__('types').SimpleNamespace(params=5)",
        "__import__('types').SimpleNamespace(vm_code=__import__('types').SimpleNamespace(nargs='2'))",
        "__import__('types').SimpleNamespace(vm_code=__import__('types').SimpleNamespace(nargs=-1))",
    };
    // The lambda takes three arguments and still passes when one is expected, because nothing it
    // exposes tells its count; the negative nargs is ignored as well.
    for (const char* source : callables) {
        SCOPED_TRACE(source);
        Ref callable = evaluate(source);
        EXPECT_EQ(check(callable.get(), 1, "~>"), "");
        // Looking for missing attributes or the length of 5 raises inside the check, and those
        // errors must not stay behind after a pass.
        EXPECT_FALSE(PyErr_Occurred());
    }
}

}  // namespace nd_arity_test
