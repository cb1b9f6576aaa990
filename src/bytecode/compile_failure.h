// CompileFailure: how the engine compiler and the compilation entry report that a program cannot
// be compiled: the Python exception class the Python boundary raises, with its message. A failure
// that Python raised itself (the decimal module, making a string, converting a value) keeps the
// exception object, so the boundary can raise that very exception again.
#pragma once

#include "base/internal_fault.h"
#include "values/object_ref.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvel::compiler {

enum class FailureClass : uint8_t {
    SyntaxError,
    TypeError,
    ValueError,
    IndexError,
    RuntimeError,
    NotImplementedError,
    PythonException,  // `exception` holds what Python raised; `message` is its display text
};

// The Python class name of a failure class ("PythonException" for the last one).
std::string_view failure_class_name(FailureClass cls);

struct CompileFailure {
    FailureClass cls = FailureClass::RuntimeError;
    std::string message;
    values::ObjectRef exception;
    // Source byte of the construct that failed to compile, when known.
    std::optional<uint32_t> position = std::nullopt;

    static CompileFailure of(FailureClass cls, std::string message) {
        return CompileFailure{cls, std::move(message), {}, std::nullopt};
    }
    // An internal inconsistency: RuntimeError "WeirdError: <detail>".
    static CompileFailure internal_fault(std::string_view detail) {
        return of(FailureClass::RuntimeError, internal_fault_text(detail));
    }
    // Takes the exception set on this thread; the caller holds the GIL. Without a pending
    // exception the failure is a RuntimeError naming that inconsistency.
    static CompileFailure take_python_exception();
};

}  // namespace morvel::compiler
