/*
 * Joins an error's display text and its source excerpts into one report, putting a newline before
 * each part and none after the last.
 */
#include "runtime/error_origin.h"

namespace morvel::vm {

std::string format_error_report(std::string_view display, std::span<const ReportLocation> locations) {
    std::string out(display);
    // Display "E" with one snippet "S" gives "E\nS", without a header.
    const bool headed = locations.size() > 1;
    for (const ReportLocation& location : locations) {
        out += '\n';
        if (headed) {
            out += "  --> ";
            out += location.file;
            out += ':';
            out += std::to_string(location.line);
            out += ':';
            out += std::to_string(location.column);
            out += '\n';
        }
        out += location.snippet;
    }
    return out;
}

}  // namespace morvel::vm
