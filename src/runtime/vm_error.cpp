// Texts of VMError and its mappings to and from exception records.
#include "runtime/vm_error.h"
#include "base/debug_quote.h"

#include "runtime/exception_kind.h"
#include "values/value_text.h"

#include <cstdio>
#include <iterator>

namespace morvel::vm {

namespace {

// Turns VMError values into display text, debug text and exception records, and builds an error
// back from an exception type name. The two string tables are expanded from one list and indexed
// by the number of the kind, so rows must stand in the order of their numbers. The text functions
// switch on the kind first, because the kind decides which payload accessor may be called.
constexpr std::string_view kKindNames[] = {
#define MORVEL_VM_ERROR(name, number, payload, catchable, display) #name,
#include "runtime/vm_error_kinds.def"
#undef MORVEL_VM_ERROR
};

constexpr std::string_view kDisplays[] = {
#define MORVEL_VM_ERROR(name, number, payload, catchable, display) display,
#include "runtime/vm_error_kinds.def"
#undef MORVEL_VM_ERROR
};

// Ties the hand-written count in the header to the list: adding a row breaks the build until the
// count follows. It checks how many rows there are, not their order.
static_assert(std::size(kKindNames) == kVMErrorKindCount);

// message() returns a reference, so the empty answer needs an object that outlives the call.
const std::string kNoMessage;

// Fills the one "{}" of a display template.
std::string fill(std::string_view display, std::string_view payload) {
    std::string out;
    size_t at = display.find("{}");
    // A template without a placeholder is returned as it is, and the payload is dropped.
    if (at == std::string_view::npos) return std::string(display);
    out.reserve(display.size() + payload.size());
    out.append(display.substr(0, at));
    out.append(payload);
    // Skips the two characters of "{}". With "name '{}' is not defined" and "x", at is 6, so the
    // tail starts at 8 and the result is "name 'x' is not defined". Braces inside the payload are
    // never searched.
    out.append(display.substr(at + 2));
    return out;
}

}  // namespace

const std::string& VMError::message() const {
    if (const auto* text = std::get_if<std::string>(&payload_)) return *text;
    return kNoMessage;
}

std::string_view vm_error_kind_name(VMErrorKind kind) {
    auto index = static_cast<size_t>(kind);
    // A number past the table gives an empty view instead of reading out of bounds.
    return index < std::size(kKindNames) ? kKindNames[index] : std::string_view();
}

std::optional<VMErrorKind> vm_error_kind_from_name(std::string_view name) {
    for (size_t i = 0; i < std::size(kKindNames); ++i) {
        if (kKindNames[i] == name) return static_cast<VMErrorKind>(i);
    }
    return std::nullopt;
}

VMError::VMError(const VMError& other) = default;
VMError::VMError(VMError&& other) noexcept = default;
VMError& VMError::operator=(const VMError& other) = default;
VMError& VMError::operator=(VMError&& other) noexcept = default;
VMError::~VMError() = default;

// The first raise point wins; later calls return early. The record is copied before it is changed,
// because copies of this error may share it, and the copy keeps whatever the old origin held.
void VMError::note_raise_point(RaisePoint point) {
    if (origin_ && origin_->raised) return;
    auto noted = origin_ ? std::make_shared<ErrorOrigin>(*origin_) : std::make_shared<ErrorOrigin>();
    noted->raised = point;
    origin_ = std::move(noted);
}

std::string vm_error_display(const VMError& error) {
    std::string_view display = kDisplays[static_cast<size_t>(error.kind())];
    switch (error.kind()) {
        case VMErrorKind::NameError: {
            const std::string& message = error.message();
            // A message that already is the sentence is not wrapped twice.
            if (message.starts_with("name '")) return fill(display, message);
            // Two fills: a bare "x" first becomes the sentence, then the sentence goes into the
            // display template.
            return fill(display, fill("name '{}' is not defined", message));
        }
        case VMErrorKind::UserException: {
            const auto& info = error.exception();
            return info.type_name + ": " + info.message;
        }
        case VMErrorKind::Exit: return fill(display, std::to_string(error.exit_code()));
        default: return error.has_message() ? fill(display, error.message()) : std::string(display);
    }
}

std::string vm_error_debug(const VMError& error) {
    std::string out(vm_error_kind_name(error.kind()));
    switch (error.kind()) {
        case VMErrorKind::UserException:
            out += '(';
            out += exceptions::debug_text(error.exception());
            out += ')';
            break;
        case VMErrorKind::Exit:
            out += '(';
            out += std::to_string(error.exit_code());
            out += ')';
            break;
        case VMErrorKind::Return:
            out += '(';
            values::append_debug_text(out, error.returned());
            out += ')';
            break;
        default:
            // Tests for the presence of a message, not its length, so an empty message still gets
            // its parentheses.
            if (error.has_message()) {
                out += '(';
                append_debug_quoted(out, error.message());
                out += ')';
            }
    }
    return out;
}

std::optional<exceptions::ExceptionInfo> vm_error_to_exception(const VMError& error) {
    using exceptions::ExceptionKind;
    ExceptionKind kind;
    switch (error.kind()) {
        case VMErrorKind::NameError: kind = ExceptionKind::NameError; break;
        case VMErrorKind::AttributeError: kind = ExceptionKind::AttributeError; break;
        case VMErrorKind::TypeError: kind = ExceptionKind::TypeError; break;
        case VMErrorKind::RuntimeError: kind = ExceptionKind::RuntimeError; break;
        case VMErrorKind::ValueError: kind = ExceptionKind::ValueError; break;
        case VMErrorKind::IndexError: kind = ExceptionKind::IndexError; break;
        case VMErrorKind::KeyError: kind = ExceptionKind::KeyError; break;
        case VMErrorKind::ZeroDivisionError: kind = ExceptionKind::ZeroDivisionError; break;
        // The one kind here whose record has a different name; vm_error_from_type_name maps
        // "MemoryError" back.
        case VMErrorKind::MemoryLimitExceeded: kind = ExceptionKind::MemoryError; break;
        case VMErrorKind::UserException: return error.exception();
        // Stack underflow, frame overflow, interruption, exit and the three control signals end
        // here, as does any kind added to the list without a case of its own.
        default: return std::nullopt;
    }
    return exceptions::make_exception_info(kind, error.message());
}

VMError vm_error_from_type_name(std::string_view type_name, std::string message) {
    struct Entry {
        std::string_view name;
        VMErrorKind kind;
    };
    // Each kind listed here must carry a message, since with_message stores one whatever the kind.
    static constexpr Entry kByName[] = {
        {"KeyError", VMErrorKind::KeyError},
        {"TypeError", VMErrorKind::TypeError},
        {"NameError", VMErrorKind::NameError},
        {"ValueError", VMErrorKind::ValueError},
        {"IndexError", VMErrorKind::IndexError},
        {"AttributeError", VMErrorKind::AttributeError},
        {"ZeroDivisionError", VMErrorKind::ZeroDivisionError},
        {"MemoryError", VMErrorKind::MemoryLimitExceeded},
    };
    for (const Entry& entry : kByName) {
        if (entry.name == type_name) return VMError::with_message(entry.kind, std::move(message));
    }
    return VMError::runtime_error(std::move(message));
}

}  // namespace morvel::vm
