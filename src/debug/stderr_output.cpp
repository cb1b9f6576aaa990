/*
 * Writes a text in full, resuming after partial writes and interrupted calls, and gives up at the
 * first other error; an empty text succeeds without a system call.
 */
#include "debug/stderr_output.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace morvel::debug {

std::optional<std::string> write_stderr(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::string(std::strerror(errno));
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return std::nullopt;
}

}  // namespace morvel::debug
