// VMError: every failure and every non-local exit inside the VM, returned (never thrown) through
// the dispatch loop and the run loop. Also the mappings between errors and the exception records
// a script's `except` inspects.
#pragma once

#include "base/internal_fault.h"
#include "runtime/error_origin.h"
#include "runtime/exception_info.h"
#include "values/value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace morvel::vm {

enum class VMErrorKind : uint8_t {
#define MORVEL_VM_ERROR(name, number, payload, catchable, display) name = number,
#include "runtime/vm_error_kinds.def"
#undef MORVEL_VM_ERROR
};

inline constexpr int kVMErrorKindCount = 17;

namespace detail {
inline constexpr uint32_t kCatchableKinds = 0
#define MORVEL_VM_ERROR(name, number, payload, catchable, display) | ((catchable ? 1u : 0u) << number)
#include "runtime/vm_error_kinds.def"
#undef MORVEL_VM_ERROR
    ;
}  // namespace detail

class VMError {
public:
    static VMError stack_underflow() { return VMError(VMErrorKind::StackUnderflow); }
    static VMError frame_overflow() { return VMError(VMErrorKind::FrameOverflow); }
    static VMError name_error(std::string message) { return {VMErrorKind::NameError, std::move(message)}; }
    static VMError attribute_error(std::string message) { return {VMErrorKind::AttributeError, std::move(message)}; }
    static VMError type_error(std::string message) { return {VMErrorKind::TypeError, std::move(message)}; }
    static VMError runtime_error(std::string message) { return {VMErrorKind::RuntimeError, std::move(message)}; }
    static VMError value_error(std::string message) { return {VMErrorKind::ValueError, std::move(message)}; }
    static VMError index_error(std::string message) { return {VMErrorKind::IndexError, std::move(message)}; }
    static VMError key_error(std::string message) { return {VMErrorKind::KeyError, std::move(message)}; }
    static VMError zero_division(std::string message) { return {VMErrorKind::ZeroDivisionError, std::move(message)}; }
    static VMError memory_limit(std::string message) { return {VMErrorKind::MemoryLimitExceeded, std::move(message)}; }
    // An internal inconsistency: RuntimeError "WeirdError: <detail>".
    static VMError internal_fault(std::string_view detail) {
        return {VMErrorKind::RuntimeError, internal_fault_text(detail)};
    }
    static VMError user_exception(exceptions::ExceptionInfo info) {
        VMError e(VMErrorKind::UserException);
        e.payload_ = std::move(info);
        return e;
    }
    static VMError interrupted() { return VMError(VMErrorKind::Interrupted); }
    static VMError exit(int32_t code) {
        VMError e(VMErrorKind::Exit);
        e.payload_ = code;
        return e;
    }
    // The error owns one count of `value` (given by the caller); whoever consumes the signal
    // takes that count over.
    static VMError return_value(values::Value value) {
        VMError e(VMErrorKind::Return);
        e.payload_ = value;
        return e;
    }
    static VMError break_signal() { return VMError(VMErrorKind::Break); }
    static VMError continue_signal() { return VMError(VMErrorKind::Continue); }
    // A message variant chosen at run time; `kind` must carry a message.
    static VMError with_message(VMErrorKind kind, std::string message) { return {kind, std::move(message)}; }

    // Out of line: inlined on every error path, these moves of the payload drew GCC 12's false
    // maybe-uninitialized warnings.
    VMError(const VMError& other);
    VMError(VMError&& other) noexcept;
    VMError& operator=(const VMError& other);
    VMError& operator=(VMError&& other) noexcept;
    ~VMError();

    VMErrorKind kind() const { return kind_; }
    bool has_message() const { return std::holds_alternative<std::string>(payload_); }
    // The message of variants 2-10; "" for the others.
    const std::string& message() const;
    // UserException only.
    const exceptions::ExceptionInfo& exception() const { return std::get<exceptions::ExceptionInfo>(payload_); }
    exceptions::ExceptionInfo& exception() { return std::get<exceptions::ExceptionInfo>(payload_); }
    // Exit only.
    int32_t exit_code() const { return std::get<int32_t>(payload_); }
    // Return only.
    values::Value returned() const { return std::get<values::Value>(payload_); }

    // Variants 2-11: the ones a script's `except` may see.
    bool catchable() const { return ((detail::kCatchableKinds >> static_cast<unsigned>(kind_)) & 1u) != 0; }
    // Return, Break, Continue.
    bool is_signal() const { return kind_ >= VMErrorKind::Return; }

    // Where the error came from: null until the run loop notes where it was raised, unless it
    // crossed from another program with the places it passed there.
    const ErrorOriginRef& origin() const { return origin_; }
    void set_origin(ErrorOriginRef origin) { origin_ = std::move(origin); }
    // Records the raising instruction unless a raise point is known already.
    void note_raise_point(RaisePoint point);

private:
    explicit VMError(VMErrorKind kind) : kind_(kind) {}
    VMError(VMErrorKind kind, std::string message) : kind_(kind), payload_(std::move(message)) {}

    VMErrorKind kind_;
    std::variant<std::monostate, std::string, exceptions::ExceptionInfo, int32_t, values::Value> payload_;
    ErrorOriginRef origin_;
};

// The variant's name as written in vm_error_kinds.def.
std::string_view vm_error_kind_name(VMErrorKind kind);
// The variant of that name; none for any other text.
std::optional<VMErrorKind> vm_error_kind_from_name(std::string_view name);

// The display text shown to users.
std::string vm_error_display(const VMError& error);

// The debug form: the variant name, and the payload's debug form in parentheses when it has one
// (Exit(0), NameError("x"), Interrupted).
std::string vm_error_debug(const VMError& error);

// The record an `except` handler inspects, for the catchable variants; none for the others.
std::optional<exceptions::ExceptionInfo> vm_error_to_exception(const VMError& error);

// The variant an exception type name raises as; every name without a variant of its own, the
// name "RuntimeError" included, becomes RuntimeError. The message is carried in all cases.
VMError vm_error_from_type_name(std::string_view type_name, std::string message);

}  // namespace morvel::vm
