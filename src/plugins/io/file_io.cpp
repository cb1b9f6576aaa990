/*
 * Wraps open, write and read so that an interrupted call is repeated and a partial write is
 * continued. Failures come back as text from the open and read-to-end paths, and through errno
 * from the single-read and write helpers.
 */
#include "plugins/io/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace morvel::plugins::io {

std::string os_error_text(int error_number) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error_number);
}

morvel::Result<int, std::string> open_file(std::string_view path, char mode) {
    // c_str() would end at an embedded NUL, and a different, shorter path would be opened.
    if (path.find('\0') != std::string_view::npos) {
        return morvel::Err<std::string>{"file name contained an unexpected NUL byte"};
    }
    int flags = O_CLOEXEC | O_NOCTTY;
    // Any mode other than 'r' or 'w' is opened for appending.
    if (mode == 'r') flags |= O_RDONLY;
    else if (mode == 'w') flags |= O_WRONLY | O_CREAT | O_TRUNC;
    else flags |= O_WRONLY | O_CREAT | O_APPEND;
    const std::string name(path);
    int fd = -1;
    do {
        fd = ::open(name.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return morvel::Err<std::string>{os_error_text(errno)};
    return fd;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the bytes: if 3 of 10 were written, the next round sends
        // the remaining 7.
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

long read_some(int fd, char* into, size_t capacity) {
    while (true) {
        const ssize_t got = ::read(fd, into, capacity);
        if (got >= 0 || errno != EINTR) return static_cast<long>(got);
    }
}

morvel::Result<void, std::string> read_to_end(int fd, std::string& text, size_t limit) {
    char chunk[65536];
    while (true) {
        const long got = read_some(fd, chunk, sizeof chunk);
        if (got < 0) return morvel::Err<std::string>{os_error_text(errno)};
        if (got == 0) return {};
        // Checked before appending, so text never exceeds the limit; reaching it exactly is
        // allowed.
        if (text.size() + static_cast<size_t>(got) > limit) {
            return morvel::Err<std::string>{fmt::format("file is larger than {} bytes", limit)};
        }
        text.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace morvel::plugins::io
