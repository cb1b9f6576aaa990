// The native io plugin's open files: one FileTable per thread, whose slot index is the handle
// a host holds. Files are buffered 8 KiB each way; what is written reaches the file on a write
// that does not fit the buffer, on close, on release, when the thread ends, and when the
// process exits (tables of threads still running then are flushed too).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace morvel::plugins::io {

inline constexpr size_t kFileBufferSize = 8192;

enum class FileState : uint8_t { Reading, Writing, Closed };

struct FileEntry {
    std::string path;
    std::string mode;  // "r", "w" or "a"
    FileState state = FileState::Closed;
    int fd = -1;
    std::unique_ptr<char[]> buffer;
    size_t position = 0;  // reading: next unread byte
    size_t fill = 0;      // reading: end of the bytes read; writing: bytes waiting

    FileEntry() = default;
    // A moved-from entry is closed, so only the new owner ever closes the descriptor.
    FileEntry(FileEntry&& other) noexcept;
    FileEntry& operator=(FileEntry&& other) = delete;
    FileEntry(const FileEntry&) = delete;
    ~FileEntry();

    // Writes what the buffer holds; false when the system refused (the bytes stay waiting).
    bool flush();
    // Flushes a writing file and closes the descriptor; false when either failed.
    bool close();
};

class FileTable {
public:
    FileTable();
    ~FileTable();
    FileTable(const FileTable&) = delete;
    FileTable& operator=(const FileTable&) = delete;

    // The handle of the new entry: the first empty slot, or a new one at the end.
    uint64_t insert(FileEntry entry);
    // The entry of slot `handle`, or null for a handle past the end or an empty slot.
    FileEntry* find(uint64_t handle);
    // Flushes, closes and empties the slot; a handle past the end is ignored.
    void release(uint64_t handle);
    size_t slot_count() const { return slots_.size(); }

    // Held by every operation on the table, and by the exit flush.
    std::mutex& lock() { return lock_; }
    void flush_writers();

private:
    std::vector<std::optional<FileEntry>> slots_;
    std::mutex lock_;
};

// The calling thread's table, made on its first use and destroyed when the thread ends.
FileTable& thread_file_table();

// Opens a file for the table: the entry, or the error text for the open message.
morvel::Result<FileEntry, std::string> open_entry(std::string_view path, char mode);

// The methods of a file entry; each error is the message text of the plugin interface.
morvel::Result<void, std::string> entry_write(FileEntry& entry, std::string_view bytes);
morvel::Result<std::string, std::string> entry_read(FileEntry& entry, size_t limit);
// Up to and including the next line feed; empty at end of file.
morvel::Result<std::string, std::string> entry_readline(FileEntry& entry, size_t limit);

}  // namespace morvel::plugins::io
