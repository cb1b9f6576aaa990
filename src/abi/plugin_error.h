// morvel::abi::PluginError: the error value of the plugin-side value code and the plugin host.
// Plugin-host failures are RuntimeError (display: the message alone); an exit request is Exit.
// Its 18 variants and their order are its own, not those of the engine's VMError.
#pragma once

#include "base/internal_fault.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace morvel::abi {

enum class PluginErrorKind : uint8_t {
#define MORVEL_PLUGIN_ERROR(name, number, display) name = number,
#include "abi/plugin_error_kinds.def"
#undef MORVEL_PLUGIN_ERROR
};

inline constexpr int kPluginErrorKindCount = 18;

class PluginError {
public:
    static PluginError stack_underflow() { return PluginError(PluginErrorKind::StackUnderflow); }
    static PluginError frame_overflow() { return PluginError(PluginErrorKind::FrameOverflow); }
    static PluginError name_error(std::string name) { return PluginError(PluginErrorKind::NameError, std::move(name)); }
    static PluginError attribute_error(std::string message) { return PluginError(PluginErrorKind::AttributeError, std::move(message)); }
    static PluginError type_error(std::string message) { return PluginError(PluginErrorKind::TypeError, std::move(message)); }
    static PluginError runtime_error(std::string message) { return PluginError(PluginErrorKind::RuntimeError, std::move(message)); }
    // An internal inconsistency: RuntimeError "WeirdError: <detail>".
    static PluginError internal_fault(std::string_view detail) {
        return PluginError(PluginErrorKind::RuntimeError, morvel::internal_fault_text(detail));
    }
    static PluginError message_error(std::string message) { return PluginError(PluginErrorKind::MessageError, std::move(message)); }
    static PluginError value_error(std::string message) { return PluginError(PluginErrorKind::ValueError, std::move(message)); }
    static PluginError index_error(std::string message) { return PluginError(PluginErrorKind::IndexError, std::move(message)); }
    static PluginError key_error(std::string message) { return PluginError(PluginErrorKind::KeyError, std::move(message)); }
    static PluginError other_message_error(std::string message) { return PluginError(PluginErrorKind::OtherMessageError, std::move(message)); }
    static PluginError raised_exception(std::string type_name, std::string message);
    static PluginError keyboard_interrupt() { return PluginError(PluginErrorKind::KeyboardInterrupt); }
    static PluginError exit(int32_t code);
    static PluginError return_signal() { return PluginError(PluginErrorKind::ReturnSignal); }
    static PluginError break_signal() { return PluginError(PluginErrorKind::BreakSignal); }
    static PluginError continue_signal() { return PluginError(PluginErrorKind::ContinueSignal); }
    static PluginError hof_builtin_signal() { return PluginError(PluginErrorKind::HofBuiltinSignal); }

    PluginErrorKind kind() const { return kind_; }
    // The name of a NameError, the message of the message-carrying variants, "" otherwise.
    const std::string& message() const { return message_; }
    // RaisedException only.
    const std::string& type_name() const { return type_name_; }
    // Exit only.
    int32_t exit_code() const { return exit_code_; }

    // The variant's display text.
    std::string display() const;

private:
    explicit PluginError(PluginErrorKind kind, std::string message = {})
        : kind_(kind), message_(std::move(message)) {}

    PluginErrorKind kind_;
    std::string message_;
    std::string type_name_;
    int32_t exit_code_ = 0;
};

// The name of a variant as written in plugin_error_kinds.def.
std::string_view plugin_error_kind_name(PluginErrorKind kind);

}  // namespace morvel::abi
