// CompileFailure's internal faults and the Python-raised form of the same fault: a RuntimeError
// whose text is "WeirdError: " and the site's detail, with no Python exception kept.
#include "bytecode/compile_failure.h"
#include "python/errors.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using morvel::compiler::CompileFailure;
using morvel::compiler::FailureClass;

TEST(CompileFailure, InternalFaultIsARuntimeErrorWithTheDetail) {
    // The caller gives only the detail; the "WeirdError: " prefix is added by internal_fault.
    CompileFailure failure = CompileFailure::internal_fault("the object table refused a constant");
    EXPECT_EQ(failure.cls, FailureClass::RuntimeError);
    EXPECT_EQ(failure.message, "WeirdError: the object table refused a constant");
    EXPECT_TRUE(failure.exception.empty());
}

TEST(CompileFailure, TakingAnAbsentPythonExceptionIsAnInternalFault) {
    // An exception left pending by earlier code would be taken in place of the fallback, so the
    // indicator is emptied first.
    PyErr_Clear();
    CompileFailure failure = CompileFailure::take_python_exception();
    EXPECT_EQ(failure.cls, FailureClass::RuntimeError);
    EXPECT_EQ(failure.message, "WeirdError: a Python call failed without an exception");
}

TEST(CompileFailure, PythonRaisedInternalFaultHasTheSameText) {
    // The null result lets a function called from Python return this call directly, with the
    // exception already set.
    PyObject* returned = morvel::py::raise_internal_fault("unknown module kind");
    EXPECT_EQ(returned, nullptr);
    // This hands over a strong reference and clears the indicator, so the test must release it
    // below and leaves nothing pending for later tests.
    PyObject* raised = PyErr_GetRaisedException();
    ASSERT_NE(raised, nullptr);
    EXPECT_TRUE(PyErr_GivenExceptionMatches(raised, PyExc_RuntimeError));
    EXPECT_EQ(morvel::py::error_text(raised), "RuntimeError: WeirdError: unknown module kind");
    Py_DECREF(raised);
}

}  // namespace
