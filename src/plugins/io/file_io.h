// The system calls under the io plugin's files: opening by mode, whole writes and reads that
// retry after interruption, and the operating system's error text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace morvel::plugins::io {

// The C library's description of `error_number`, then " (os error N)".
std::string os_error_text(int error_number);

// Opens `path` for mode 'r', 'w' or 'a' (new files 0666 less the umask, close-on-exec, never
// becoming the controlling terminal). The error is the text for the open message.
morvel::Result<int, std::string> open_file(std::string_view path, char mode);

// Writes all of `bytes`; false on failure (errno set).
bool write_all(int fd, std::string_view bytes);

// One read of up to `capacity` bytes; the count, 0 at end of file, -1 on failure.
long read_some(int fd, char* into, size_t capacity);

// Everything from `fd` up to end of file appended to `text`, failing once `text` would grow
// beyond `limit` bytes so that an endless source cannot exhaust memory.
morvel::Result<void, std::string> read_to_end(int fd, std::string& text, size_t limit);

// The most text one read or readline gathers.
inline constexpr size_t kMaxReadBytes = size_t{1} << 30;

}  // namespace morvel::plugins::io
