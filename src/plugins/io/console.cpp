/*
 * Turns values into one text that is written and flushed under a single stream lock, and reads
 * input line by line, telling a read error from end of input and accepting only valid UTF-8.
 */
#include "plugins/io/console.h"

#include <cstdlib>

#include "base/utf8.h"
#include "plugins/io/value_text.h"

namespace morvel::plugins::io {

namespace {

// The caller must hold the stream's lock, since the unlocked call takes none.
void put(std::FILE* stream, std::string_view text) { fwrite_unlocked(text.data(), 1, text.size(), stream); }

}  // namespace

void write_values(std::FILE* stream, std::span<const abi::Value> values, std::string_view separator,
                  std::string_view end) {
    // Texts are made before the lock is taken, so a slow conversion never holds the stream.
    std::string out;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += separator;
        out += value_text(values[i]);
    }
    out += end;
    flockfile(stream);
    put(stream, out);
    fflush_unlocked(stream);
    // Clears the error flag, so a failed write does not mark the stream for later users.
    clearerr_unlocked(stream);
    funlockfile(stream);
}

morvel::Result<std::string, const char*> read_input_line(std::FILE* stream) {
    char* line = nullptr;
    size_t capacity = 0;
    const ssize_t length = getline(&line, &capacity, stream);
    const bool failed = length < 0 && ferror(stream) != 0;
    std::string text = length > 0 ? std::string(line, static_cast<size_t>(length)) : std::string();
    // getline may allocate even when it fails, so the buffer is freed on every path.
    std::free(line);
    if (failed) {
        clearerr(stream);
        return morvel::Err<const char*>{"input error"};
    }
    if (length <= 0) {
        clearerr(stream);
        return morvel::Err<const char*>{"EOFError: end of input"};
    }
    if (!morvel::is_valid_utf8(text)) return morvel::Err<const char*>{"input error"};
    // One ending is removed: "a\r\n" gives "a", and "a\r\r\n" gives "a\r".
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

}  // namespace morvel::plugins::io
