// A run on the Python-backed host: names from the context's dict, stores written through to it,
// what an earlier run left in the VM's own map not shadowing the dict, the thread's tables back
// as they were, and every count the runs took given back once the VM and the context go.
#include "host/py_context_host.h"

#include "bytecode/code_object.h"
#include "compiler/compile_program.h"
#include "compiler/unified_compiler.h"
#include "frontend/front_end.h"
#include "passes/analyzer.h"
#include "runtime/python_values.h"
#include "syntax/tree_sitter_handles.h"
#include "values/bigint.h"
#include "values/object_table.h"
#include "values/thread_context.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace run_in_context_test {

using morvel::values::Value;

// Each call builds its own parser, analyzer and compiler, so two runs share no compile state from
// here. A source that fails to analyse or compile is recorded as a test failure and gives an empty
// CodeRef.
morvel::compiler::CodeRef compile(std::string_view source) {
    morvel::frontend::OwnedParser parser = morvel::frontend::new_morvel_parser();
    morvel::semantic::SemanticAnalyzer analyzer = morvel::semantic::new_semantic_analyzer();
    auto analysed = morvel::frontend::analyse_source(*parser, source, analyzer);
    EXPECT_TRUE(analysed.ok()) << source;
    // EXPECT_TRUE does not stop the function, so this return keeps the code below from reaching
    // for the ir of a failed analysis.
    if (!analysed) return {};
    morvel::compiler::UnifiedCompiler engine;
    auto code = morvel::compiler::compile_program(engine, analysed->ir);
    EXPECT_TRUE(code.ok()) << source;
    return code ? *code : morvel::compiler::CodeRef();
}

// str() of the run's value, or the error's display text.
std::string run(morvel::vm::VM& vm, std::string_view source, PyObject* context) {
    std::string shown;
    // The result word is turned into text inside the callback, so the test keeps only a
    // std::string and holds no count of its own when the live counts are compared later.
    auto ran = morvel::hosts::run_in_context(vm, compile(source), context, {}, {}, {},
                                             [&](Value word) -> morvel::Result<void, morvel::vm::VMError> {
                                                 auto object = morvel::vm::value_to_python(word);
                                                 if (!object) return morvel::err(std::move(object).error());
                                                 shown = morvel::vm::python_str_or_empty(object->get());
                                                 return {};
                                             });
    if (!ran) return "error: " + morvel::vm::vm_error_display(ran.error());
    return shown;
}

// Returns a new reference that the caller must release, or null after printing the exception,
// which also clears it.
PyObject* evaluate(const char* expression) {
    PyObject* scope = PyDict_New();
    PyDict_SetItemString(scope, "__builtins__", PyEval_GetBuiltins());
    PyObject* object = PyRun_String(expression, Py_eval_input, scope, scope);
    Py_DECREF(scope);
    if (object == nullptr) PyErr_Print();
    EXPECT_NE(object, nullptr) << expression;
    return object;
}

// Gives -1 for a name the dict lacks. The value is only borrowed from the dict, so the number is
// read before globals is released.
long item(PyObject* context, const char* name) {
    PyObject* globals = PyObject_GetAttrString(context, "globals");
    PyObject* value = PyDict_GetItemString(globals, name);
    long number = value != nullptr ? PyLong_AsLong(value) : -1;
    Py_DECREF(globals);
    return number;
}

TEST(RunInContext, names_live_in_the_dict_and_every_count_is_given_back) {
    // The baselines are taken before the context and the VM exist and compared after both are
    // gone, so whatever was already alive in the process cancels out.
    const size_t handles = morvel::values::object_table().live_slots();
    const size_t bigints = morvel::values::live_bigint_blocks();
    const uint64_t codes = morvel::compiler::live_code_objects();
    const morvel::values::VmThreadContext before = morvel::values::vm_thread_context();
    {
        PyObject* context = evaluate("__import__('types').SimpleNamespace(globals={'base': 21, 'xs': [1, 2]})");
        {
            morvel::vm::VM vm;
            // The three stores cover different kinds of word: 21 * 2 is a plain integer, xs is a
            // Python list, and 2 ** 80 needs a big-integer block. Each has to show up in the
            // counts at the end if it is not given back.
            EXPECT_EQ(run(vm, "doubled = base * 2\nys = xs\nbig = 2 ** 80\ndoubled", context), "42");
            EXPECT_EQ(item(context, "doubled"), 42);
            EXPECT_EQ(morvel::values::vm_thread_context().structs, before.structs) << "the run's tables stayed installed";
            EXPECT_EQ(morvel::values::vm_thread_context().functions, before.functions);

            // Python changes a name between runs; the next run reads the dict, not the VM's map.
            PyObject* globals = PyObject_GetAttrString(context, "globals");
            PyObject* five = PyLong_FromLong(5);
            // The dict takes its own reference to the new value, so the test still releases the
            // one it created.
            PyDict_SetItemString(globals, "doubled", five);
            Py_DECREF(five);
            Py_DECREF(globals);
            // 5 + 1 gives 6. Had the 42 left by the first run been read instead, the answer would
            // be 43.
            EXPECT_EQ(run(vm, "doubled + 1", context), "6");
            // Storing the list under a second name keeps the same object, also when both names are
            // read back in a later run.
            EXPECT_EQ(run(vm, "ys is xs", context), "True");
            EXPECT_EQ(run(vm, "missing", context), "error: NameError: name 'missing' is not defined");
        }
        // The inner block has already destroyed the VM here, so the context and its dict go last,
        // and the checks below see neither.
        Py_DECREF(context);
    }
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_EQ(morvel::values::object_table().live_slots(), handles) << "handles leaked or lost";
    EXPECT_EQ(morvel::values::live_bigint_blocks(), bigints) << "big integers leaked or lost";
    EXPECT_EQ(morvel::compiler::live_code_objects(), codes) << "code objects leaked";
}

TEST(RunInContext, without_a_dict_the_names_stay_in_the_vm_between_runs) {
    morvel::vm::VM vm;
    // With a null context there is no dict to hold n, so the second run on the same VM can give 4
    // + 1 = 5 only from what the VM kept.
    EXPECT_EQ(run(vm, "n = 4\nn * n", nullptr), "16");
    EXPECT_EQ(run(vm, "n + 1", nullptr), "5");
}

}  // namespace run_in_context_test
