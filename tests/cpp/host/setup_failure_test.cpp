// A failed host set-up keeps what failed as values (an exception's class and message, or the
// engine error) and shows the same display text the set-up's callers always raised.
#include "host/builtins.h"
#include "host/setup_failure.h"

#include "python/errors.h"
#include "python/ref.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using morvel::hosts::SetupFailure;
using morvel::py::Ref;

// Runs the statements, which must raise, and leaves their exception set.
void raise_from(const char* statements) {
    // A failed ASSERT leaves only this helper, not the test that called it. The exception stays
    // set on the thread when the helper returns normally, and the caller has to take it off.
    Ref scope = Ref::steal(PyDict_New());
    PyDict_SetItemString(scope.get(), "__builtins__", PyEval_GetBuiltins());
    Ref result = Ref::steal(PyRun_String(statements, Py_file_input, scope.get(), scope.get()));
    ASSERT_FALSE(result);
    ASSERT_NE(PyErr_Occurred(), nullptr);
}

TEST(SetupFailure, PythonExceptionKeepsItsClassAndMessage) {
    struct Case {
        const char* statements;
        std::string type_name, message;
    };
    // The message is str() of the exception without the class name. A nested class keeps its
    // qualified name, KeyError shows its key quoted, and a __str__ that raises is replaced by
    // fixed text, so the class name is still reported.
    const Case cases[] = {
        {"raise TypeError('bad operand')", "TypeError", "bad operand"},
        {"class Outer:\n    class Inner(Exception): pass\nraise Outer.Inner('deep')", "Outer.Inner", "deep"},
        {"class Mute(Exception):\n    def __str__(self): raise ValueError()\nraise Mute()", "Mute",
         "<exception str() failed>"},
        {"raise KeyError('k')", "KeyError", "'k'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statements);
        raise_from(c.statements);
        // This takes the exception off the thread and hands over a reference, so the two text
        // helpers can be checked on the object alone.
        Ref raised = Ref::steal(PyErr_GetRaisedException());
        const morvel::py::ExceptionParts parts = morvel::py::error_parts(raised.get());
        EXPECT_EQ(parts.type_name, c.type_name);
        EXPECT_EQ(parts.message, c.message);
        EXPECT_EQ(morvel::py::error_text(raised.get()), c.type_name + ": " + c.message);

        // The exception is put back for the next check. PyErr_SetRaisedException steals the
        // reference, so the Ref must let go of it or it would be released twice.
        PyErr_SetRaisedException(raised.release());
        const SetupFailure failure = SetupFailure::python_exception();
        EXPECT_EQ(PyErr_Occurred(), nullptr);  // taken off the thread
        EXPECT_EQ(failure.display(), c.type_name + ": " + c.message);
    }
}

TEST(SetupFailure, OtherCausesShowTheirOwnDisplayText) {
    PyErr_Clear();
    // With no exception set the display text is empty, which is why the thread is cleared first.
    EXPECT_EQ(SetupFailure::python_exception().display(), "");
    EXPECT_EQ(SetupFailure::raised("RuntimeError", "missing _make_mrv_loader").display(),
              "RuntimeError: missing _make_mrv_loader");
    EXPECT_EQ(SetupFailure::engine(morvel::vm::VMError::type_error("no Python form")).display(),
              "TypeError: no Python form");
    // An internal fault is labelled WeirdError, while the type error above keeps its own kind name
    // in front.
    EXPECT_EQ(SetupFailure::engine(morvel::vm::VMError::internal_fault("a broken table")).display(),
              "WeirdError: a broken table");
}

TEST(SetupFailure, AFailingPreludeIsThePythonExceptionItRaised) {
    // No code given: the source is compiled.
    auto ran = morvel::hosts::run_prelude("def f():\n    pass\nraise LookupError('no helper')\n", "");
    // The prelude is run, not just compiled: the function definition passes and the raise after it
    // becomes the error.
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    EXPECT_EQ(ran.error().display(), "LookupError: no helper");
    auto syntax = morvel::hosts::run_prelude("def (:\n", "");
    ASSERT_FALSE(syntax.ok());
    // Finding the prefix at position 0 is a starts-with test. The rest of the text is Python's own
    // wording for the syntax error, so it is not pinned down.
    EXPECT_EQ(syntax.error().display().rfind("SyntaxError: ", 0), 0u) << syntax.error().display();
}

}  // namespace
