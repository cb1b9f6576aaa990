// Lines from a file descriptor (the console's standard input), read without Python.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace morvel::debug {

class LineReader {
public:
    // `stop_on_signal` is asked when a signal interrupts a read; true ends that read.
    explicit LineReader(int fd, std::function<bool()> stop_on_signal = {})
        : fd_(fd), stop_on_signal_(std::move(stop_on_signal)) {}

    // The next line without its line feed; empty at end of input, on a read error, when the
    // line is not UTF-8, or when a signal stopped the read (stopped() then says so). A last line
    // without a line feed is still a line.
    std::optional<std::string> read_line();
    bool stopped() const { return stopped_; }

private:
    int fd_;
    std::function<bool()> stop_on_signal_;
    std::string buffer_;
    bool ended_ = false;
    bool stopped_ = false;
};

}  // namespace morvel::debug
