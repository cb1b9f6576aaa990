/*
 * Takes the pending Python exception off the thread as a stored cause, and later renders whichever
 * cause is held as text.
 */
#include "host/setup_failure.h"

#include "python/ref.h"

namespace morvel::hosts {

SetupFailure SetupFailure::python_exception() {
    // Fetching the exception also clears it, so PyErr_Occurred() finds nothing afterwards;
    // `raised` owns the reference while its parts are read.
    py::Ref raised = py::Ref::steal(PyErr_GetRaisedException());
    if (!raised) return SetupFailure(std::monostate{});
    return SetupFailure(py::error_parts(raised.get()));
}

SetupFailure::SetupFailure(SetupFailure&& other) noexcept = default;
SetupFailure::SetupFailure(const SetupFailure& other) = default;
SetupFailure& SetupFailure::operator=(SetupFailure&& other) noexcept = default;
SetupFailure& SetupFailure::operator=(const SetupFailure& other) = default;
SetupFailure::~SetupFailure() = default;

std::string SetupFailure::display() const {
    // A monostate cause matches neither test and gives an empty string.
    if (const auto* parts = std::get_if<py::ExceptionParts>(&cause_)) return parts->display();
    if (const auto* error = std::get_if<vm::VMError>(&cause_)) return vm::vm_error_display(*error);
    return {};
}

}  // namespace morvel::hosts
