// morvel_vm::VMError: the error value of the plugin-side value code and the plugin host.
// Plugin-host failures are RuntimeError (display: the message alone); an exit request is Exit.
#pragma once

#include "base/internal_fault.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace morvel_vm {

enum class VMErrorKind : uint8_t {
#define MORVEL_VM_ERROR(name, number, display) name = number,
#include "abi/vm_error_kinds.def"
#undef MORVEL_VM_ERROR
};

inline constexpr int kVMErrorKindCount = 18;

class VMError {
public:
    static VMError stack_underflow() { return VMError(VMErrorKind::StackUnderflow); }
    static VMError frame_overflow() { return VMError(VMErrorKind::FrameOverflow); }
    static VMError name_error(std::string name) { return VMError(VMErrorKind::NameError, std::move(name)); }
    static VMError attribute_error(std::string message) { return VMError(VMErrorKind::AttributeError, std::move(message)); }
    static VMError type_error(std::string message) { return VMError(VMErrorKind::TypeError, std::move(message)); }
    static VMError runtime_error(std::string message) { return VMError(VMErrorKind::RuntimeError, std::move(message)); }
    // An internal inconsistency: RuntimeError "WeirdError: <detail>".
    static VMError internal_fault(std::string_view detail) {
        return VMError(VMErrorKind::RuntimeError, morvel::internal_fault_text(detail));
    }
    static VMError message_error(std::string message) { return VMError(VMErrorKind::MessageError, std::move(message)); }
    static VMError value_error(std::string message) { return VMError(VMErrorKind::ValueError, std::move(message)); }
    static VMError index_error(std::string message) { return VMError(VMErrorKind::IndexError, std::move(message)); }
    static VMError key_error(std::string message) { return VMError(VMErrorKind::KeyError, std::move(message)); }
    static VMError other_message_error(std::string message) { return VMError(VMErrorKind::OtherMessageError, std::move(message)); }
    static VMError raised_exception(std::string type_name, std::string message);
    static VMError keyboard_interrupt() { return VMError(VMErrorKind::KeyboardInterrupt); }
    static VMError exit(int32_t code);
    static VMError return_signal() { return VMError(VMErrorKind::ReturnSignal); }
    static VMError break_signal() { return VMError(VMErrorKind::BreakSignal); }
    static VMError continue_signal() { return VMError(VMErrorKind::ContinueSignal); }
    static VMError hof_builtin_signal() { return VMError(VMErrorKind::HofBuiltinSignal); }

    VMErrorKind kind() const { return kind_; }
    // The name of a NameError, the message of the message-carrying variants, "" otherwise.
    const std::string& message() const { return message_; }
    // RaisedException only.
    const std::string& type_name() const { return type_name_; }
    // Exit only.
    int32_t exit_code() const { return exit_code_; }

    // The variant's display text.
    std::string display() const;

private:
    explicit VMError(VMErrorKind kind, std::string message = {})
        : kind_(kind), message_(std::move(message)) {}

    VMErrorKind kind_;
    std::string message_;
    std::string type_name_;
    int32_t exit_code_ = 0;
};

// The name of a variant as written in vm_error_kinds.def.
std::string_view vm_error_kind_name(VMErrorKind kind);

}  // namespace morvel_vm
