// SetupFailure: why a step of setting up a standalone host failed. A Python call's failure is kept
// as the exception's class name and message, a value conversion's as the engine error itself, so
// no caller reads a kind back out of a text; whoever gives up on the set-up shows display().
#pragma once

#include "python/errors.h"
#include "runtime/vm_error.h"

#include <string>
#include <utility>
#include <variant>

namespace morvel::hosts {

class SetupFailure {
public:
    // Takes the exception set on this thread; the caller holds the GIL. With none set the
    // failure has no text.
    static SetupFailure python_exception();
    // A failure the set-up finds itself, told as an exception of that class would be.
    static SetupFailure raised(std::string type_name, std::string message) {
        return SetupFailure(py::ExceptionParts{std::move(type_name), std::move(message)});
    }
    static SetupFailure engine(vm::VMError error) { return SetupFailure(std::move(error)); }

    // Out of line: inlined moves of the nested variants draw false maybe-uninitialized warnings.
    SetupFailure(SetupFailure&& other) noexcept;
    SetupFailure(const SetupFailure& other);
    SetupFailure& operator=(SetupFailure&& other) noexcept;
    SetupFailure& operator=(const SetupFailure& other);
    ~SetupFailure();

    // The exception's display text ("TypeError: ..."), or the engine error's.
    std::string display() const;

private:
    using Cause = std::variant<std::monostate, py::ExceptionParts, vm::VMError>;
    explicit SetupFailure(Cause cause) : cause_(std::move(cause)) {}

    Cause cause_;
};

}  // namespace morvel::hosts
