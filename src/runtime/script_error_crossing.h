// How a script's error crosses a Python boundary and comes back as itself. A pipeline run or a
// VMFunction call that fails raises a Python exception (RuntimeError with the report as its
// text); the exception also carries the error's variant, record and report places in the
// attribute `_morvel_error`, so that a program calling that code (an imported module's function)
// gets the same error kind back, with the places it came through, instead of a RuntimeError
// wrapping the text.
//
// The attribute is a tuple (variant name, type name, message, mro tuple, places tuple), each
// place a tuple (file, line, column, snippet). The caller holds the GIL.
#pragma once

#include "runtime/error_origin.h"
#include "runtime/vm_error.h"

#include <Python.h>

#include <optional>
#include <span>

namespace morvel::vm {

inline constexpr const char* kScriptErrorAttribute = "_morvel_error";

// Marks the exception set on this thread as carrying `error` with the report places `places`
// (innermost first). Only catchable errors are carried; a failure to mark leaves the exception
// as it was.
void attach_script_error(const VMError& error, std::span<const ReportLocation> places);

// The error an exception carries, its places as the origin's `elsewhere`; none when it carries
// none or the attribute is not of the shape above. Never sets an exception.
std::optional<VMError> carried_script_error(PyObject* exception);

}  // namespace morvel::vm
