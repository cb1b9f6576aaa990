// Hints for a keyword of the language written where its construct cannot stand: the shape the
// construct takes, so that the report never answers a keyword with the keyword itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvel::frontend {

// The shape of the construct that `keyword` begins (exact, case-sensitive match), or none for
// keywords whose misuse no shape explains (operators, constants, `return`, ...).
std::optional<std::string> keyword_usage_hint(std::string_view keyword);

}  // namespace morvel::frontend
