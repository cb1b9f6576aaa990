// A format-preserving editor of TOML documents: it sets or removes one entry of one table of the
// root and gives back the text with every other byte as it was (comments, blank lines, order,
// spelling, line ends). It works on text that a TOML reader has already accepted; what it cannot
// edit without changing more than the entry (an inline table, an array of tables, a plain value
// under the table's name) it refuses, so the caller writes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace morvel::engine::config {

// std::monostate removes the entry.
using TomlEntryValue = std::variant<std::monostate, bool, std::int64_t, std::string>;

// The text with `table`.`key` set (its value replaced in place, or a new line appended at the
// end of the table; a missing table is appended at the end of the document, also when the
// entry is removed). An error says why the document cannot be edited that way.
Result<std::string, std::string> edit_toml_entry(std::string_view text, std::string_view table, std::string_view key,
                                                 const TomlEntryValue& value);

// A TOML basic string holding the text: quotes, backslashes and control characters escaped.
std::string toml_basic_string(std::string_view text);

}  // namespace morvel::engine::config
