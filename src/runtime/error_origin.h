// Where an error came from, for the report of one that nothing caught: the instruction that
// raised it and the places in other programs it passed through on its way here (an imported
// module's function, called from this program). Kept with the error while handlers that decline
// it run code of their own, so the report still points at the raise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::vm {

// One place of a report: the file, the 1-based line and column, and the numbered excerpt with
// its marker.
struct ReportLocation {
    std::string file;
    uint64_t line = 0;
    uint64_t column = 0;
    std::string snippet;
};

struct RaisePoint {
    uint32_t position = 0;     // source byte of the raising instruction
    bool in_function = false;  // raised by a function's frame, not by the run's own code
};

struct ErrorOrigin {
    std::optional<RaisePoint> raised;
    // The places in other programs, innermost first.
    std::vector<ReportLocation> elsewhere;
};

using ErrorOriginRef = std::shared_ptr<const ErrorOrigin>;

// The report of an uncaught error: the display text, then the places. One place is shown as its
// excerpt alone; several (the error crossed from one program into another) each begin with a
// line "  --> {file}:{line}:{column}", innermost first.
std::string format_error_report(std::string_view display, std::span<const ReportLocation> locations);

}  // namespace morvel::vm
