/*
 * Keeps open files in per-thread tables, where a handle is a slot index. Each entry owns a
 * descriptor and one buffer, which holds unwritten bytes when writing and unread bytes when
 * reading. Entries flush and close themselves on destruction, and a process-wide registry lets an
 * exit hook flush tables that are still live.
 */
#include "plugins/io/file_table.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/utf8.h"
#include "plugins/io/file_io.h"

namespace morvel::plugins::io {

namespace {

// Every live table, so that an exiting process flushes the files of threads that never ended.
struct LiveTables {
    // Guards the set. The exit hook takes it before a table's own lock, so code that holds a
    // table's lock must not wait for this one.
    std::mutex lock;
    std::set<FileTable*> tables;
};

LiveTables& live_tables() {
    // Never destroyed: threads may end while the process is being torn down.
    static auto* live = new LiveTables();
    return *live;
}

// Holds the registry lock throughout, so a table cannot finish unregistering, and so cannot be
// destroyed, while it is being flushed.
void flush_live_tables_at_exit() {
    LiveTables& live = live_tables();
    std::lock_guard guard(live.lock);
    for (FileTable* table : live.tables) {
        // A table busy on its own thread (a read blocked on a pipe) is left to that thread.
        std::unique_lock busy(table->lock(), std::try_to_lock);
        if (busy.owns_lock()) table->flush_writers();
    }
}

// The exit hook is installed once, with the first table.
void register_table(FileTable* table) {
    static std::once_flag hook;
    std::call_once(hook, [] { std::atexit(&flush_live_tables_at_exit); });
    LiveTables& live = live_tables();
    std::lock_guard guard(live.lock);
    live.tables.insert(table);
}

void unregister_table(FileTable* table) {
    LiveTables& live = live_tables();
    std::lock_guard guard(live.lock);
    live.tables.erase(table);
}

}  // namespace

// Moves ownership of the descriptor. The source must end up Closed, or its destructor would close
// the descriptor that the new entry now uses.
FileEntry::FileEntry(FileEntry&& other) noexcept
    : path(std::move(other.path)),
      mode(std::move(other.mode)),
      state(other.state),
      fd(other.fd),
      buffer(std::move(other.buffer)),
      position(other.position),
      fill(other.fill) {
    other.state = FileState::Closed;
    other.fd = -1;
    other.position = other.fill = 0;
}

FileEntry::~FileEntry() { close(); }

// Does nothing, successfully, unless the entry is writing and has buffered bytes.
bool FileEntry::flush() {
    if (state != FileState::Writing || fill == 0) return true;
    if (!write_all(fd, std::string_view(buffer.get(), fill))) return false;
    fill = 0;
    return true;
}

// Flushes while the descriptor and buffer still exist, then resets everything even if a step
// failed. A second call returns true. The destructor drops the result, so a caller that needs to
// know about a failed flush must call this itself.
bool FileEntry::close() {
    if (state == FileState::Closed) return true;
    bool ok = flush();
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    fd = -1;
    buffer.reset();
    position = fill = 0;
    state = FileState::Closed;
    return ok;
}

FileTable::FileTable() { register_table(this); }

FileTable::~FileTable() {
    // Unregistering comes first: once it returns, the exit hook can no longer reach this table.
    // The two locks are taken one after the other, never nested.
    unregister_table(this);
    std::lock_guard guard(lock_);
    slots_.clear();  // each entry flushes and closes itself
}

// Reuses the lowest empty slot: with 0, 1 and 2 filled and 1 released, the next handle is 1, then
// 3. A released handle may therefore name a newer file.
uint64_t FileTable::insert(FileEntry entry) {
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i]) {
            slots_[i].emplace(std::move(entry));
            return i;
        }
    }
    slots_.emplace_back(std::move(entry));
    return slots_.size() - 1;
}

// Null for a handle out of range or an empty slot. The pointer is valid only until the entry is
// released.
FileEntry* FileTable::find(uint64_t handle) {
    if (handle >= slots_.size() || !slots_[handle]) return nullptr;
    return &*slots_[handle];
}

void FileTable::release(uint64_t handle) {
    if (handle < slots_.size()) slots_[handle].reset();
}

void FileTable::flush_writers() {
    for (auto& slot : slots_) {
        if (slot) slot->flush();
    }
}

// One table per thread, created on first use there and destroyed, with its files flushed, when the
// thread ends.
FileTable& thread_file_table() {
    thread_local FileTable table;
    return table;
}

morvel::Result<FileEntry, std::string> open_entry(std::string_view path, char mode) {
    auto fd = open_file(path, mode);
    if (!fd.ok()) return morvel::Err<std::string>{fd.error()};
    FileEntry entry;
    entry.path = std::string(path);
    entry.mode = std::string(1, mode);
    entry.state = mode == 'r' ? FileState::Reading : FileState::Writing;
    entry.fd = fd.value();
    entry.buffer = std::make_unique<char[]>(kFileBufferSize);
    return entry;
}

// Keeps bytes in order across three cases: they fit in the free space and are copied; they fit
// after a flush and start the buffer anew; or they fill a whole buffer or more and go straight to
// the descriptor.
morvel::Result<void, std::string> entry_write(FileEntry& entry, std::string_view bytes) {
    if (entry.state != FileState::Writing) return morvel::Err<std::string>{"write error"};
    if (bytes.size() <= kFileBufferSize - entry.fill) {
        std::memcpy(entry.buffer.get() + entry.fill, bytes.data(), bytes.size());
        entry.fill += bytes.size();
        return {};
    }
    if (!entry.flush()) return morvel::Err<std::string>{"write error"};
    if (bytes.size() < kFileBufferSize) {
        std::memcpy(entry.buffer.get(), bytes.data(), bytes.size());
        entry.fill = bytes.size();
        return {};
    }
    // The flush above must come first, or these bytes would overtake the older buffered ones.
    if (!write_all(entry.fd, bytes)) return morvel::Err<std::string>{"write error"};
    return {};
}

morvel::Result<std::string, std::string> entry_read(FileEntry& entry, size_t limit) {
    if (entry.state != FileState::Reading) return morvel::Err<std::string>{"file not opened for reading"};
    // Starts with what an earlier readline fetched but did not hand out; the descriptor is already
    // past those bytes.
    std::string text(entry.buffer.get() + entry.position, entry.fill - entry.position);
    entry.position = entry.fill = 0;
    if (auto rest = read_to_end(entry.fd, text, limit); !rest.ok()) return morvel::Err<std::string>{rest.error()};
    if (!morvel::is_valid_utf8(text)) return morvel::Err<std::string>{"stream did not contain valid UTF-8"};
    return text;
}

// Returns the line with its "\n". A last line without one is returned as it is, and end of file
// gives an empty string, which a blank line ("\n") cannot be confused with.
morvel::Result<std::string, std::string> entry_readline(FileEntry& entry, size_t limit) {
    if (entry.state != FileState::Reading) return morvel::Err<std::string>{"file not opened for reading"};
    std::string line;
    while (true) {
        if (entry.position == entry.fill) {
            const long got = read_some(entry.fd, entry.buffer.get(), kFileBufferSize);
            if (got < 0) return morvel::Err<std::string>{os_error_text(errno)};
            entry.position = 0;
            entry.fill = static_cast<size_t>(got);
            if (got == 0) break;
        }
        const char* start = entry.buffer.get() + entry.position;
        const size_t available = entry.fill - entry.position;
        const void* newline = std::memchr(start, '\n', available);
        // The +1 includes the newline: with "ab\ncd" unread, take is 3 and "cd" stays for the next
        // call. Without a newline everything available is taken and the loop refills.
        const size_t take = newline != nullptr ? static_cast<size_t>(static_cast<const char*>(newline) - start) + 1 : available;
        if (line.size() + take > limit) return morvel::Err<std::string>{"line is too long"};
        line.append(start, take);
        entry.position += take;
        if (newline != nullptr) break;
    }
    // Checked on the whole line, because a multi-byte character may be split between two refills.
    if (!morvel::is_valid_utf8(line)) return morvel::Err<std::string>{"stream did not contain valid UTF-8"};
    return line;
}

}  // namespace morvel::plugins::io
