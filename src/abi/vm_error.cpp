// Display texts of morvel::abi::VMError, read from vm_error_kinds.def.
#include "abi/vm_error.h"

#include <array>

namespace morvel::abi {
namespace {

// Looks up the names and display texts of errors in a table expanded from the kind list. The
// kind's numeric value is the index and the list's number column is dropped here, so the rows must
// be in numeric order from 0. An error keeps just its fields; display() merges them into the
// pattern when asked.
struct KindRow {
    std::string_view name;
    std::string_view display;
};

constexpr std::array<KindRow, kVMErrorKindCount> kKinds = {{
#define MORVEL_VM_ERROR(name, number, display) {#name, display},
#include "abi/vm_error_kinds.def"
#undef MORVEL_VM_ERROR
}};

// Fills each "{}" of the pattern with the next argument.
std::string fill(std::string_view pattern, std::string_view first, std::string_view second) {
    std::string out;
    std::string_view arguments[] = {first, second};
    size_t next_argument = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // The bound test on i + 1 lets a "{" at the end of the pattern fall through to the plain
        // copy, as does a "{}" after both arguments are used.
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' &&
            next_argument < 2) {
            out += arguments[next_argument++];
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

}  // namespace

VMError VMError::raised_exception(std::string type_name, std::string message) {
    VMError error(VMErrorKind::RaisedException, std::move(message));
    error.type_name_ = std::move(type_name);
    return error;
}

VMError VMError::exit(int32_t code) {
    VMError error(VMErrorKind::Exit);
    error.exit_code_ = code;
    return error;
}

std::string VMError::display() const {
    std::string_view pattern = kKinds[static_cast<uint8_t>(kind_)].display;
    switch (kind_) {
        case VMErrorKind::RaisedException: return fill(pattern, type_name_, message_);
        case VMErrorKind::Exit: return fill(pattern, std::to_string(exit_code_), {});
        // A pattern without "{}" comes out as written, and the message is then left out.
        default: return fill(pattern, message_, {});
    }
}

std::string_view vm_error_kind_name(VMErrorKind kind) {
    return kKinds[static_cast<uint8_t>(kind)].name;
}

}  // namespace morvel::abi
