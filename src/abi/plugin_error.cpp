// Display texts of morvel::abi::PluginError, read from plugin_error_kinds.def.
#include "abi/plugin_error.h"

#include <array>

namespace morvel::abi {
namespace {

// Turns an error kind into its name and its display text. The kind list is expanded into a table
// that display() and plugin_error_kind_name() index with the kind's numeric value, so the rows
// must stand in numeric order from 0. The factories store an error's fields as given, and
// display() puts them into the row's pattern at the time of the call.
struct KindRow {
    std::string_view name;
    std::string_view display;
};

constexpr std::array<KindRow, kPluginErrorKindCount> kKinds = {{
#define MORVEL_PLUGIN_ERROR(name, number, display) {#name, display},
#include "abi/plugin_error_kinds.def"
#undef MORVEL_PLUGIN_ERROR
}};

// Every row of the list, no fewer: a missing one would leave an empty row in the table.
constexpr int kRowCount = 0
#define MORVEL_PLUGIN_ERROR(name, number, display) +1
#include "abi/plugin_error_kinds.def"
#undef MORVEL_PLUGIN_ERROR
    ;
static_assert(kRowCount == kPluginErrorKindCount);

// Fills each "{}" of the pattern with the next argument.
std::string fill(std::string_view pattern, std::string_view first, std::string_view second) {
    std::string out;
    std::string_view arguments[] = {first, second};
    size_t next_argument = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // Inserted text is not scanned again, so braces in a message come out unchanged. With the
        // arguments "E" and "m", the pattern "{}: {}" gives "E: m"; a third "{}" would be copied
        // as it stands.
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

PluginError PluginError::raised_exception(std::string type_name, std::string message) {
    PluginError error(PluginErrorKind::RaisedException, std::move(message));
    error.type_name_ = std::move(type_name);
    return error;
}

PluginError PluginError::exit(int32_t code) {
    PluginError error(PluginErrorKind::Exit);
    error.exit_code_ = code;
    return error;
}

std::string PluginError::display() const {
    std::string_view pattern = kKinds[static_cast<uint8_t>(kind_)].display;
    switch (kind_) {
        case PluginErrorKind::RaisedException: return fill(pattern, type_name_, message_);
        // The temporary string lives until the full return expression ends, so the view passed to
        // fill stays valid.
        case PluginErrorKind::Exit: return fill(pattern, std::to_string(exit_code_), {});
        default: return fill(pattern, message_, {});
    }
}

std::string_view plugin_error_kind_name(PluginErrorKind kind) {
    return kKinds[static_cast<uint8_t>(kind)].name;
}

}  // namespace morvel::abi
