// Lines from a file descriptor (the console's standard input), read without Python.
#pragma once

#include <optional>
#include <string>

namespace morvel::debug {

class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The next line without its line feed; empty at end of input, on a read error, or when the
    // line is not UTF-8. A last line without a line feed is still a line.
    std::optional<std::string> read_line();

private:
    int fd_;
    std::string buffer_;
    bool ended_ = false;
};

}  // namespace morvel::debug
