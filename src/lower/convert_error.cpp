// Message templates of conversion errors and their placeholder filling.
#include "lower/convert_error.h"

#include <array>

namespace morvel::frontend {
namespace {

// Expands the same .def list that declares the ConvertErrorKind enumerators, so a kind's numeric
// value is the index of its text.
constexpr std::array kTemplates = {
#define MORVEL_CONVERT_ERROR(name, text) std::string_view(text),
#include "lower/convert_errors.def"
#undef MORVEL_CONVERT_ERROR
};

}  // namespace

std::string_view convert_error_template(ConvertErrorKind kind) { return kTemplates[static_cast<size_t>(kind)]; }

ConvertError convert_error(ConvertErrorKind kind, std::initializer_list<std::string_view> args) {
    const std::string_view tmpl = convert_error_template(kind);
    std::string message;
    const auto* arg = args.begin();
    for (size_t i = 0; i < tmpl.size(); ++i) {
        // Inserted text is not scanned again: with "{}" as an argument, those two characters reach
        // the message as they are. Arguments beyond the last placeholder are ignored.
        if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && arg != args.end()) {
            message += *arg++;
            ++i;
        } else {
            message += tmpl[i];
        }
    }
    return {kind, std::move(message)};
}

}  // namespace morvel::frontend
