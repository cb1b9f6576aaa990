#include "debug/line_reader.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

#include "base/utf8.h"

namespace morvel::debug {

namespace {

constexpr int kSignalPollMilliseconds = 100;

}  // namespace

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
        if (stop_on_signal_) {
            // A signal may go to any thread, so the read does not count on being interrupted:
            // it waits in short slices and asks between them.
            pollfd wanted{fd_, POLLIN, 0};
            const int ready = ::poll(&wanted, 1, kSignalPollMilliseconds);
            if (ready < 0 && errno != EINTR) return std::nullopt;
            // Asked also when input is there: Ctrl-C comes before what was typed after it.
            if (stop_on_signal_()) {
                stopped_ = true;
                return std::nullopt;
            }
            if (ready <= 0) continue;
        }
        char chunk[4096];
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            if (stop_on_signal_ && stop_on_signal_()) {
                stopped_ = true;
                return std::nullopt;
            }
            continue;
        }
        if (got < 0) return std::nullopt;
        if (got == 0) {
            ended_ = true;
            continue;
        }
        buffer_.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace morvel::debug
