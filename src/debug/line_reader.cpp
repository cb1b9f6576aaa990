#include "debug/line_reader.h"

#include <cerrno>

#include <unistd.h>

#include "base/utf8.h"

namespace morvel::debug {

std::optional<std::string> LineReader::read_line() {
    while (true) {
        const size_t feed = buffer_.find('\n');
        if (feed != std::string::npos) {
            std::string line = buffer_.substr(0, feed);
            buffer_.erase(0, feed + 1);
            if (!is_valid_utf8(line)) return std::nullopt;
            return line;
        }
        if (ended_) {
            if (buffer_.empty()) return std::nullopt;
            std::string line = std::move(buffer_);
            buffer_.clear();
            if (!is_valid_utf8(line)) return std::nullopt;
            return line;
        }
        char chunk[4096];
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) {
            ended_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace morvel::debug
