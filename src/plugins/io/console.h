// The native io plugin's console: values written to the process's standard streams, and lines
// read from its standard input.
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "abi/value.h"
#include "base/result.h"

namespace morvel::plugins::io {

// Writes the texts of `values` to `stream` under the stream's lock, `separator` between them,
// then `end`, then flushes. Failed writes are ignored.
void write_values(std::FILE* stream, std::span<const abi::Value> values, std::string_view separator,
                  std::string_view end);

// One line of `stream` without its "\n" and then one "\r"; the error is the message text
// ("input error", "EOFError: end of input").
morvel::Result<std::string, const char*> read_input_line(std::FILE* stream);

}  // namespace morvel::plugins::io
