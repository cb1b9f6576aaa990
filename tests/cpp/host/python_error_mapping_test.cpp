// Raised Python exceptions as VM errors: the kind each exception class maps to (subclasses and
// the order of the tests included), exit codes of SystemExit, the texts of unmatched exceptions,
// and what stands in when str() of the exception fails. Also the two host helpers built on the
// mapping: calling an operator function and reading a context's registry.
#include "exec/vm/python_calls.h"
#include "host/context_registry.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "values/bigint.h"
#include "values/object_table.h"
#include "values/value_ops.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace python_error_mapping_test {

using morvel::py::Ref;
using morvel::values::Value;
using morvel::vm::VMError;
using morvel::vm::VMErrorKind;

// Runs Python statements in a fresh namespace; returns the namespace (null if they raised, with
// the exception left set).
Ref run(const std::string& statements) {
    Ref scope = Ref::steal(PyDict_New());
    PyDict_SetItemString(scope.get(), "__builtins__", PyEval_GetBuiltins());
    Ref done = Ref::steal(PyRun_String(statements.c_str(), Py_file_input, scope.get(), scope.get()));
    if (!done) return {};
    return scope;
}

// The object a name is bound to after running the statements.
Ref bound(const std::string& statements, const char* name) {
    Ref scope = run(statements);
    if (!scope) {
        PyErr_Print();
        ADD_FAILURE() << statements;
        return {};
    }
    return Ref::borrow(PyDict_GetItemString(scope.get(), name));
}

VMError error_raised_by(const std::string& statements) {
    Ref scope = run(statements);
    EXPECT_FALSE(scope) << "did not raise: " << statements;
    EXPECT_NE(PyErr_Occurred(), nullptr);
    VMError error = morvel::vm::py_err_to_vm_error();
    EXPECT_EQ(PyErr_Occurred(), nullptr) << "the exception must be consumed";
    return error;
}

struct MessageCase {
    const char* statements;
    VMErrorKind kind;
    const char* message;
};

TEST(PythonErrorMapping, EachExceptionClassMapsToItsKindWithItsMessage) {
    const MessageCase cases[] = {
        {"raise TypeError('bad operand')", VMErrorKind::TypeError, "bad operand"},
        {"undefined_name_q", VMErrorKind::NameError, "name 'undefined_name_q' is not defined"},
        {"class Missing(NameError): pass\nraise Missing('gone')", VMErrorKind::NameError, "gone"},
        {"1 // 0", VMErrorKind::ZeroDivisionError, "integer division or modulo by zero"},
        {"[][3]", VMErrorKind::IndexError, "list index out of range"},
        {"{}['k']", VMErrorKind::KeyError, "'k'"},
        {"int('x')", VMErrorKind::ValueError, "invalid literal for int() with base 10: 'x'"},
        {"b'\\xff'.decode('utf-8')", VMErrorKind::ValueError,
         "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
        {"(1).nope", VMErrorKind::AttributeError, "'int' object has no attribute 'nope'"},
        // Both a TypeError and a KeyError: TypeError is tested first.
        {"class Both(KeyError, TypeError): pass\nraise Both('m')", VMErrorKind::TypeError, "'m'"},
        // Ctrl-C inside a callback stops the run like the VM's own check; subclasses too.
        {"raise KeyboardInterrupt('stop')", VMErrorKind::Interrupted, ""},
        {"class Stop(KeyboardInterrupt): pass\nraise Stop()", VMErrorKind::Interrupted, ""},
        {"import no_such_module_for_mapping_test", VMErrorKind::RuntimeError,
         "ModuleNotFoundError: No module named 'no_such_module_for_mapping_test'"},
        {"class Boom(Exception): pass\nraise Boom('x')", VMErrorKind::RuntimeError, "Boom: x"},
        {"class Outer:\n    class Inner(Exception): pass\nraise Outer.Inner('deep')", VMErrorKind::RuntimeError,
         "Outer.Inner: deep"},
        {"raise OSError(2, 'No such file')", VMErrorKind::RuntimeError,
         "FileNotFoundError: [Errno 2] No such file"},
        {"class Silent(ValueError):\n    def __str__(self): raise RuntimeError('no')\nraise Silent()",
         VMErrorKind::ValueError, "Silent: <exception str() failed>"},
        {"class Mute(Exception):\n    def __str__(self): raise RuntimeError('no')\nraise Mute()",
         VMErrorKind::RuntimeError, "Mute: <exception str() failed>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statements);
        VMError error = error_raised_by(c.statements);
        EXPECT_EQ(error.kind(), c.kind) << morvel::vm::vm_error_debug(error);
        EXPECT_EQ(error.message(), c.message);
    }
}

// Over the engine's whole list: a variant named like a Python exception class is what that class
// maps to, so a variant added to the list is either mapped or fails here.
TEST(PythonErrorMapping, EveryVariantNamedForAPythonClassIsWhatThatClassMapsTo) {
    std::vector<std::string> named_for_python;
    for (int number = 0; number < morvel::vm::kVMErrorKindCount; ++number) {
        auto kind = static_cast<VMErrorKind>(number);
        std::string name(morvel::vm::vm_error_kind_name(kind));
        PyObject* cls = PyDict_GetItemString(PyEval_GetBuiltins(), name.c_str());
        if (cls == nullptr || !PyType_Check(cls) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls),
                                                                       reinterpret_cast<PyTypeObject*>(PyExc_Exception)))
            continue;
        SCOPED_TRACE(name);
        named_for_python.push_back(name);
        VMError error = error_raised_by("raise " + name + "('m')");
        EXPECT_EQ(error.kind(), kind) << morvel::vm::vm_error_debug(error);
        // The message is str() of the exception; RuntimeError, the kind for every class without
        // one of its own, keeps the class name in front.
        Ref instance = Ref::steal(PyObject_CallFunction(cls, "s", "m"));
        ASSERT_TRUE(instance);
        std::string text = PyUnicode_AsUTF8(Ref::steal(PyObject_Str(instance.get())).get());
        EXPECT_EQ(error.message(), kind == VMErrorKind::RuntimeError ? "RuntimeError: " + text : text);
    }
    const std::vector<std::string> expected = {"NameError",  "AttributeError", "TypeError", "RuntimeError",
                                               "ValueError", "IndexError",     "KeyError",  "ZeroDivisionError"};
    EXPECT_EQ(named_for_python, expected);
}

struct ExitCase {
    const char* statements;
    int32_t code;
};

TEST(PythonErrorMapping, SystemExitGivesExitWithTheCodeOrOneForAnythingButAnInt) {
    const ExitCase cases[] = {
        {"raise SystemExit(3)", 3},
        {"raise SystemExit(-2)", -2},
        {"raise SystemExit", 0},
        {"raise SystemExit(None)", 0},
        {"raise SystemExit(2147483647)", 2147483647},
        {"raise SystemExit(-2147483648)", INT32_MIN},
        // Beyond 32 bits, or not an int at all: the failure status 1.
        {"raise SystemExit(2147483648)", 1},
        {"raise SystemExit('bye')", 1},
        {"raise SystemExit(2.0)", 1},
        {"class Leave(SystemExit): pass\nraise Leave(7)", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statements);
        VMError error = error_raised_by(c.statements);
        ASSERT_EQ(error.kind(), VMErrorKind::Exit) << morvel::vm::vm_error_debug(error);
        EXPECT_EQ(error.exit_code(), c.code);
    }
}

TEST(PythonErrorMapping, NoExceptionSetIsAnInternalError) {
    ASSERT_EQ(PyErr_Occurred(), nullptr);
    VMError error = morvel::vm::py_err_to_vm_error();
    EXPECT_EQ(error.kind(), VMErrorKind::RuntimeError);
    EXPECT_EQ(error.message(), "WeirdError: Python reported a failure without an exception");
}

// A word that gives its count back at the end of the test.
struct OwnedValue {
    Value word;
    ~OwnedValue() { (void)morvel::values::value_drop(word); }
};

Value handle_of(PyObject* object) {
    auto word = morvel::vm::value_from_python(object);
    EXPECT_TRUE(word.ok());
    return word.ok() ? *word : Value::nil();
}

TEST(CallOperatorFunction, CallsWithLeftThenRightAndConvertsTheResult) {
    Ref op = bound("import operator\nsub = operator.sub\ncat = operator.add", "sub");
    auto difference = morvel::vm::call_operator_function(op.get(), Value::small_int(10), Value::small_int(4));
    ASSERT_TRUE(difference.ok());
    EXPECT_EQ(*difference, Value::small_int(6));

    // Operands that are object handles: their counts are the same afterwards, the result is a
    // new handle of its own.
    Ref add = bound("import operator\nf = operator.add", "f");
    OwnedValue left{handle_of(Ref::steal(PyUnicode_FromString("ab")).get())};
    OwnedValue right{handle_of(Ref::steal(PyUnicode_FromString("cd")).get())};
    uint32_t left_count = morvel::values::object_table().count(left.word.index());
    auto joined = morvel::vm::call_operator_function(add.get(), left.word, right.word);
    ASSERT_TRUE(joined.ok());
    OwnedValue result{*joined};
    EXPECT_EQ(morvel::values::object_table().count(left.word.index()), left_count);
    ASSERT_TRUE(result.word.is_py_object());
    auto text = morvel::vm::value_to_python(result.word);
    ASSERT_TRUE(text.ok());
    EXPECT_STREQ(PyUnicode_AsUTF8(text->get()), "abcd");

    // Big-integer results come back as big-integer words.
    Ref mul = bound("import operator\nf = operator.mul", "f");
    auto big = morvel::vm::call_operator_function(mul.get(), Value::small_int(int64_t{1} << 40),
                                                  Value::small_int(int64_t{1} << 40));
    ASSERT_TRUE(big.ok());
    OwnedValue product{*big};
    ASSERT_TRUE(product.word.is_bigint());
    EXPECT_EQ(morvel::values::integer_bit_length(product.word), 81u);
}

TEST(CallOperatorFunction, RaisedExceptionsMapByKind) {
    const MessageCase cases[] = {
        {"import operator\nf = operator.truediv", VMErrorKind::ZeroDivisionError, "division by zero"},
        {"import operator\nf = operator.lt", VMErrorKind::TypeError,
         "'<' not supported between instances of 'int' and 'NoneType'"},
        {"def f(a, b): raise KeyboardInterrupt('ctrl-c')", VMErrorKind::Interrupted, ""},
        {"def f(a, b): raise SystemExit(4)", VMErrorKind::Exit, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statements);
        Ref function = bound(c.statements, "f");
        Value right = c.kind == VMErrorKind::TypeError ? Value::nil() : Value::small_int(0);
        auto result = morvel::vm::call_operator_function(function.get(), Value::small_int(1), right);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind(), c.kind);
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_EQ(PyErr_Occurred(), nullptr);
    }
}

TEST(ContextRegistry, ReadsTheRegistryAttributeOrSaysWhyNot) {
    auto missing = morvel::hosts::context_registry(nullptr);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), VMErrorKind::RuntimeError);
    EXPECT_EQ(missing.error().message(), "Context not available");

    Ref scope = run(
        "class Context:\n    pass\n"
        "good = Context()\ngood._registry = ['the registry']\n"
        "class Broken:\n    @property\n    def _registry(self): raise ValueError('not yet')\n"
        "broken = Broken()\nbare = Context()\n");
    ASSERT_TRUE(scope);
    PyObject* good = PyDict_GetItemString(scope.get(), "good");
    auto registry = morvel::hosts::context_registry(good);
    ASSERT_TRUE(registry.ok());
    Ref expected = Ref::steal(PyObject_GetAttrString(good, "_registry"));
    EXPECT_EQ(registry->get(), expected.get());

    const struct {
        const char* name;
        const char* message;
    } failing[] = {
        {"broken", "ValueError: not yet"},
        {"bare", "AttributeError: 'Context' object has no attribute '_registry'"},
    };
    for (const auto& c : failing) {
        auto refused = morvel::hosts::context_registry(PyDict_GetItemString(scope.get(), c.name));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().kind(), VMErrorKind::RuntimeError);
        EXPECT_EQ(refused.error().message(), c.message);
        EXPECT_EQ(PyErr_Occurred(), nullptr);
    }
}

}  // namespace python_error_mapping_test
