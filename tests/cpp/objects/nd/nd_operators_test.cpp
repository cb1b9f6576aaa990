// The ND operators over Python values: which data a map takes whole and which one level deep,
// with the container of the result; the parameter-count check and its MorvelTypeError; the
// recursion through a context's scheduler, made once and chosen by its mode.
#include <gtest/gtest.h>

#include <Python.h>

#include <filesystem>
#include <string>

#include "objects/nd/nd_map.h"
#include "objects/nd/nd_operators.h"
#include "objects/nd/nd_scheduler.h"
#include "python/ref.h"

namespace {

using morvel::py::Ref;

// The test's Python definitions, with the host package importable from the source tree.
class NdOperators : public ::testing::Test {
protected:
    // Runs before each test: the globals dict is new every time, so names defined by one test do
    // not reach the next, while the change to sys.path is made once per process.
    void SetUp() override {
        static bool on_path = false;
        if (!on_path) {
            on_path = true;
            // From tests/cpp/objects/nd four steps up lead to the root of the source tree, then
            // into package; lexically_normal folds the dots as text, without asking the file
            // system.
            const std::string package =
                (std::filesystem::path(__FILE__).parent_path() / "../../../../package").lexically_normal();
            Ref entry = Ref::steal(PyUnicode_FromString(package.c_str()));
            // Index 0 puts the source tree ahead of an installed package of the same name.
            // PySys_GetObject lends its reference and PyList_Insert takes one of its own, so entry
            // can drop its count here.
            PyList_Insert(PySys_GetObject("path"), 0, entry.get());
        }
        globals_ = Ref::steal(PyDict_New());
        PyDict_SetItemString(globals_.get(), "__builtins__", PyEval_GetBuiltins());
    }
    // Evaluates one expression and hands back an owned result. On failure the test is marked
    // failed, PyErr_Print shows and clears the exception, and the caller gets an empty Ref. A call
    // used inline, as in eval("tag").get(), keeps its result alive until the end of that full
    // expression.
    Ref eval(const char* source) {
        Ref result = Ref::steal(PyRun_String(source, Py_eval_input, globals_.get(), globals_.get()));
        EXPECT_TRUE(result) << source;
        if (!result) PyErr_Print();
        return result;
    }
    // Py_file_input takes whole statements. The dict serves as both globals and locals, so
    // functions defined here find each other and later eval calls see them.
    void run(const char* source) {
        Ref result = Ref::steal(PyRun_String(source, Py_file_input, globals_.get(), globals_.get()));
        ASSERT_TRUE(result) << source;
    }
    std::string repr(PyObject* object) {
        Ref text = Ref::steal(PyObject_Repr(object));
        return text ? PyUnicode_AsUTF8(text.get()) : "<repr failed>";
    }
    // Call with an exception set, since its type is read at once. Fetching it also clears the
    // error indicator, so the text can be had once per failure.
    std::string error_text() {
        Ref raised = Ref::steal(PyErr_GetRaisedException());
        return std::string(Py_TYPE(raised.get())->tp_name) + ": " + repr(Ref::steal(PyObject_Str(raised.get())).get());
    }
    Ref globals_;
};

// tag wraps its argument in a tuple, so the repr shows what each call received and which container
// came back. For [1, [2, 3]] the inner list arrives as one argument, giving ('f', [2, 3]); a dict
// hands over its keys and comes back as a list.
TEST_F(NdOperators, AMapTakesScalarsWholeAndCollectionsOneLevelDeep) {
    run("class Text(str): pass\n"
        "class Nothing: pass\n"
        "tag = lambda x: ('f', x)\n");
    const struct {
        const char* data;
        const char* expected;
    } rows[] = {
        {"5", "('f', 5)"},
        {"2.5", "('f', 2.5)"},
        {"True", "('f', True)"},
        {"'ab'", "('f', 'ab')"},
        {"b'ab'", "('f', b'ab')"},
        {"None", "('f', None)"},  // not iterable: handed over whole
        {"[1, [2, 3]]", "[('f', 1), ('f', [2, 3])]"},
        {"(1, 2)", "(('f', 1), ('f', 2))"},
        {"{'k': 1, 'j': 2}", "[('f', 'k'), ('f', 'j')]"},
        {"range(2)", "[('f', 0), ('f', 1)]"},
        {"[]", "[]"},
        {"()", "()"},
        // By type name: a str subclass is iterated.
        {"Text('ab')", "[('f', 'a'), ('f', 'b')]"},
    };
    for (const auto& row : rows) {
        Ref data = eval(row.data);
        auto mapped = morvel::nd::nd_map_apply(data.get(), eval("tag").get());
        ASSERT_TRUE(mapped) << row.data;
        EXPECT_EQ(repr(mapped->get()), row.expected) << row.data;
    }
}

// seen is appended to before the division, so it also records the call that fails: 1 // 2 gives 0,
// 1 // 0 raises, and the 1 behind it is not reached, leaving [2, 0].
TEST_F(NdOperators, AMapStopsAtTheFirstFailingCall) {
    run("seen = []\n"
        "def f(x):\n"
        "    seen.append(x)\n"
        "    return 1 // x\n");
    Ref data = eval("[2, 0, 1]");
    EXPECT_FALSE(morvel::nd::nd_map_apply(data.get(), eval("f").get()));
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_ZeroDivisionError));
    // The exception has to go before eval runs Python again, which expects to start with none set.
    PyErr_Clear();
    EXPECT_EQ(repr(eval("seen").get()), "[2, 0]");
}

TEST_F(NdOperators, TheParameterCountIsCheckedWhereItCanBeRead) {
    run("class Params:\n"
        "    def __init__(self, n): self.params = ['p'] * n\n"
        "    def __call__(self, *a): return len(a)\n"
        "class Code:\n"
        "    def __init__(self, n): self.nargs = n\n"
        "class Compiled:\n"
        "    def __init__(self, n): self.vm_code = Code(n)\n"
        "    def __call__(self, *a): return len(a)\n"
        "class Unreadable:\n"
        "    @property\n"
        "    def params(self): return 5\n"  // no length: not checked
        "    def __call__(self, *a): return len(a)\n");
    // The failure's message, "" when the check passes; every failure is a MorvelTypeError.
    Ref error_class = eval("__import__('morvel.exc').exc.MorvelTypeError");
    // Fetching the exception to read its text also clears it, so the next check starts with none
    // set. The two matches together require that a handler for plain TypeError catches the error
    // too.
    auto failure = [&](PyObject* func, uint64_t expected, const char* label, const char* text) -> std::string {
        if (morvel::nd::check_nd_parameter_count(func, expected, label, text)) return "";
        EXPECT_TRUE(PyErr_ExceptionMatches(error_class.get()));
        EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
        Ref raised = Ref::steal(PyErr_GetRaisedException());
        return PyUnicode_AsUTF8(Ref::steal(PyObject_Str(raised.get())).get());
    };
    // Each callable is checked for one parameter and for two. Params(1) has a list of length 1, so
    // the first check passes and the second reports got 1. Compiled(3) gives its count through
    // vm_code.nargs and fails both. The lambda has three parameters but neither attribute, so it
    // passes both.
    const struct {
        const char* func;
        const char* map_failure;
        const char* recursion_failure;
    } rows[] = {
        {"Params(1)", "", "~~ expects a function with 2 parameters (value, recur), got 1"},
        {"Params(2)", "~> expects a function with 1 parameters (value), got 2", ""},
        {"Compiled(3)", "~> expects a function with 1 parameters (value), got 3",
         "~~ expects a function with 2 parameters (value, recur), got 3"},
        {"Unreadable()", "", ""},
        {"lambda a, b, c: 0", "", ""},
        {"len", "", ""},
    };
    for (const auto& row : rows) {
        Ref func = eval(row.func);
        EXPECT_EQ(failure(func.get(), 1, "~>", "(value)"), row.map_failure) << row.func;
        EXPECT_EQ(failure(func.get(), 2, "~~", "(value, recur)"), row.recursion_failure) << row.func;
    }
    // The checked map refuses before calling.
    Ref two = eval("Params(2)");
    // Called with one value, Params(2) would return 1 without complaint, so a missing result here
    // can come from the count check alone.
    EXPECT_FALSE(morvel::nd::nd_map_checked(eval("[1]").get(), two.get()));
    PyErr_Clear();
}

// The context starts without nd_scheduler. The first recursion puts one there, and the later steps
// follow that attribute as it is reused, replaced and set to None. down adds 1 per level, so seed
// 5 gives 5.
TEST_F(NdOperators, ARecursionMakesTheContextsSchedulerOnceAndFollowsItsMode) {
    run("class Context: pass\n"
        "context = Context()\n"
        "context.nd_mode = 'thread'\n"
        "def down(n, recur):\n"
        "    return 0 if n == 0 else recur(n - 1) + 1\n");
    // The host package's module as far as the engine calls it: its NDScheduler class.
    PyObject* scheduler_type = reinterpret_cast<PyObject*>(morvel::py::type_object<morvel::nd::NDScheduler>());
    ASSERT_NE(scheduler_type, nullptr);
    PyDict_SetItemString(globals_.get(), "scheduler_type", scheduler_type);
    run("import sys, types\n"
        "stand_in = types.ModuleType('morvel.nd')\n"
        "stand_in.NDScheduler = scheduler_type\n"
        "saved = sys.modules.get('morvel.nd')\n"
        "sys.modules['morvel.nd'] = stand_in\n");
    Ref context = eval("context");
    auto first = morvel::nd::nd_recursion_core(context.get(), eval("5").get(), eval("down").get());
    ASSERT_TRUE(first) << error_text();
    EXPECT_EQ(repr(first->get()), "5");
    // Workers and memo could not be read: 0 workers (the processor count) and no memo.
    Ref scheduler = eval("context.nd_scheduler");
    EXPECT_EQ(repr(eval("(type(context.nd_scheduler).__name__, context.nd_scheduler.mode, "
                        "context.nd_scheduler.memoize_enabled)").get()),
              "('NDScheduler', 'thread', False)");
    auto second = morvel::nd::nd_recursion_core(context.get(), eval("3").get(), eval("down").get());
    ASSERT_TRUE(second);
    // The scheduler Ref has kept the first object alive, so equal pointers mean the same object
    // and not a new one at a freed address.
    EXPECT_EQ(eval("context.nd_scheduler").get(), scheduler.get());
    // A scheduler put on the context is used with the method of its mode.
    run("class Fake:\n"
        "    mode = 'process'\n"
        "    def execute_process(self, seed, lam): return ('process', seed)\n"
        "context.nd_scheduler = Fake()\n");
    // The context's nd_mode still says thread, yet Fake has no execute_thread: the tuple shows
    // that the mode is read from the scheduler itself.
    auto faked = morvel::nd::nd_recursion_core(context.get(), eval("7").get(), eval("down").get());
    ASSERT_TRUE(faked);
    EXPECT_EQ(repr(faked->get()), "('process', 7)");
    // The lambda's count is checked before any scheduler is looked for.
    run("context.nd_scheduler = None\n");
    // params lists one name while a recursion needs two, so the check refuses although __call__
    // would accept both arguments.
    run("class Counted:\n"
        "    params = ['n']\n"
        "    def __call__(self, n, recur): return n\n");
    EXPECT_FALSE(morvel::nd::nd_recursion_core(context.get(), eval("1").get(), eval("Counted()").get()));
    PyErr_Clear();
    // None is still here, so the refusal came before a scheduler was made and stored.
    EXPECT_EQ(eval("context.nd_scheduler").get(), Py_None);
    // sys.modules is shared by the whole process, so the entry is put back, or removed if there
    // was none, for the tests that run later.
    run("if saved is None:\n    del sys.modules['morvel.nd']\nelse:\n    sys.modules['morvel.nd'] = saved\n");
}

}  // namespace
