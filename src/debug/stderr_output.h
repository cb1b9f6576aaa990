// Writing the debugger's texts straight to file descriptor 2, as the console does, not through
// Python's sys streams.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvel::debug {

// The system error's text when the write failed.
std::optional<std::string> write_stderr(std::string_view text);

}  // namespace morvel::debug
