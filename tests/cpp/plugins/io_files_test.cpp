// Files through the io plugin's callbacks: open modes and their errors, buffered writes that
// reach the file, reads, lines, attributes, closing and release, and each thread's own table.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "plugin_test_support.h"
#include "plugins/io/file_io.h"
#include "plugins/io/file_table.h"
#include "plugins/io/io_plugin.h"

namespace {

using namespace morvel::abi;
using namespace morvel::plugins::io;
using plugin_test::message_of;
using plugin_test::take_str;
using plugin_test::TempDir;
using plugin_test::Words;

// Reads through a stream of its own and so sees only what has left the plugin's buffer. A file
// that cannot be opened also gives "", so comparing with "" does not prove that the file exists.
std::string file_contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes it
// before the function returns.
void write_file(const std::string& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The result starts zeroed, so a field the plugin leaves alone reads as 0 or null in the checks.
PluginResult call(const char* name, const std::vector<uint64_t>& args) {
    PluginResult out{};
    io_call_function(&out, name, args.data(), args.size());
    return out;
}

PluginResult method(uint64_t handle, const char* name, const std::vector<uint64_t>& args = {}) {
    PluginResult out{};
    io_call_method(&out, handle, name, args.data(), args.size());
    return out;
}

PluginResult attr(uint64_t handle, const char* name) {
    PluginResult out{};
    io_get_attr(&out, handle, name);
    return out;
}

// Opens and checks the answer is a handle.
uint64_t open_ok(Words& w, const std::string& path, const char* mode = nullptr) {
    // Without a mode the argument is left out altogether, so such callers also test that open
    // reads by default.
    std::vector<uint64_t> args{w.str(path).bits};
    if (mode != nullptr) args.push_back(w.str(mode).bits);
    const PluginResult opened = call("open", args);
    // These are EXPECT checks because ASSERT can only be used in functions that return void. After
    // a failed open the caller therefore goes on with whatever value came back.
    EXPECT_EQ(opened.status, 0u) << message_of(opened);
    EXPECT_EQ(opened.flags, kPluginResultHandleFlag);
    EXPECT_EQ(opened.message, nullptr);
    return opened.value;
}

// An error must also leave value and flags at 0, so that it cannot be taken for a handle; slot 0
// is a valid one, and the flag is what tells them apart.
void expect_error(const PluginResult& result, const std::string& message) {
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(result.value, 0u);
    EXPECT_EQ(result.flags, 0u);
    EXPECT_EQ(message_of(result), message);
}

TEST(IoOpen, ArgumentErrors) {
    Words w;
    TempDir dir;
    const Value path = w.str(dir.file("f"));
    struct Case {
        std::vector<uint64_t> args;
        const char* message;
    };
    // The path is checked before the mode, and the mode must be exactly one of the three
    // lower-case letters: "rw", the empty string and "R" all fail.
    const Case cases[] = {
        {{}, "open() requires a string path"},
        {{vm_small_int(3).bits}, "open() requires a string path"},
        {{vm_none().bits}, "open() requires a string path"},
        {{path.bits, vm_small_int(1).bits}, "open() mode must be a string"},
        {{path.bits, vm_float(1.0).bits}, "open() mode must be a string"},
        {{path.bits, w.str("rw").bits}, "open() mode must be 'r', 'w', or 'a'"},
        {{path.bits, w.str("").bits}, "open() mode must be 'r', 'w', or 'a'"},
        {{path.bits, w.str("x").bits}, "open() mode must be 'r', 'w', or 'a'"},
        {{path.bits, w.str("R").bits}, "open() mode must be 'r', 'w', or 'a'"},
    };
    // Comparing the slot count before and after shows that a rejected open takes no slot in the
    // table.
    const size_t slots = thread_file_table().slot_count();
    for (const Case& c : cases) expect_error(call("open", c.args), c.message);
    EXPECT_EQ(thread_file_table().slot_count(), slots);
}

TEST(IoOpen, SystemErrorsNameTheCauseAndThePath) {
    Words w;
    TempDir dir;
    const std::string missing = dir.file("missing.txt");
    // The system error is number 2 both here and in the write case below, but the prefix depends
    // on the mode: reading gives FileNotFoundError, writing gives IOError.
    expect_error(call("open", {w.str(missing).bits}),
                 "FileNotFoundError: No such file or directory (os error 2): '" + missing + "'");
    const std::string nowhere = dir.file("no/such/dir");
    expect_error(call("open", {w.str(nowhere).bits, w.str("w").bits}),
                 "IOError: No such file or directory (os error 2): '" + nowhere + "'");
    // A directory cannot be opened for appending; the system answers with error 21, and the path
    // is still quoted after it.
    expect_error(call("open", {w.str(dir.path().string()).bits, w.str("a").bits}),
                 "IOError: Is a directory (os error 21): '" + dir.path().string() + "'");
    // A NUL byte never reaches the system; the message shows it so the text is not cut short.
    expect_error(call("open", {w.str(std::string("a\0b", 3)).bits}),
                 "FileNotFoundError: file name contained an unexpected NUL byte: 'a\\0b'");
    expect_error(call("open", {w.str(std::string("a\0b", 3)).bits, w.str("w").bits}),
                 "IOError: file name contained an unexpected NUL byte: 'a\\0b'");
}

TEST(IoFiles, WriteCloseThenReadBack) {
    Words w;
    TempDir dir;
    const std::string path = dir.file("round.txt");
    const uint64_t out = open_ok(w, path, "w");
    // The text has five characters but six bytes, since the accented letter takes two.
    const PluginResult five = method(out, "write", {w.str("h\xC3\xA9llo").bits});
    EXPECT_EQ(five.status, 0u);
    EXPECT_EQ(five.value, vm_small_int(5).bits);  // characters, not bytes
    // A value that is not a string is written as its text: 42 becomes "42", so the answer is 2.
    EXPECT_EQ(method(out, "write", {vm_small_int(42).bits}).value, vm_small_int(2).bits);
    EXPECT_EQ(method(out, "write", {w.str("\nsecond\nthird").bits}).status, 0u);
    // Buffered: nothing has reached the file yet.
    EXPECT_EQ(file_contents(path), "");
    // Closing is what moves the three buffered writes into the file, in the order they were made.
    const PluginResult closed = method(out, "close");
    EXPECT_EQ(closed.status, 0u);
    EXPECT_EQ(closed.value, vm_none().bits);
    EXPECT_EQ(file_contents(path), "h\xC3\xA9llo42\nsecond\nthird");

    const uint64_t in = open_ok(w, path);
    // The line keeps its "\n", and the following read continues right after it. Whatever readline
    // fetched ahead must therefore be handed on to read and not lost.
    EXPECT_EQ(take_str(method(in, "readline")), "h\xC3\xA9llo42\n");
    EXPECT_EQ(take_str(method(in, "read")), "second\nthird");
    // At the end of the file both methods answer an empty string, not an error, unlike console
    // input.
    EXPECT_EQ(take_str(method(in, "read")), "");
    EXPECT_EQ(take_str(method(in, "readline")), "");
    io_drop_object(in);
    // The file was closed above, but its slot stays taken until this release.
    io_drop_object(out);

    // A new open has its own position and starts again at the first line.
    const uint64_t lines = open_ok(w, path);
    EXPECT_EQ(take_str(method(lines, "readline")), "h\xC3\xA9llo42\n");
    EXPECT_EQ(take_str(method(lines, "readline")), "second\n");
    EXPECT_EQ(take_str(method(lines, "readline")), "third");  // the last line has no line end
    EXPECT_EQ(take_str(method(lines, "readline")), "");
    io_drop_object(lines);
}

TEST(IoFiles, AppendKeepsWhatWasThere) {
    Words w;
    TempDir dir;
    const std::string path = dir.file("log.txt");
    write_file(path, "one\n");
    const uint64_t log = open_ok(w, path, "a");
    method(log, "write", {w.str("two\n").bits});
    io_drop_object(log);  // release flushes
    EXPECT_EQ(file_contents(path), "one\ntwo\n");
    // Nothing is written through this handle, so the open itself must be what empties the file.
    const uint64_t fresh = open_ok(w, path, "w");
    io_drop_object(fresh);
    EXPECT_EQ(file_contents(path), "");  // "w" truncates
}

TEST(IoFiles, LargeWritesFlushTheBufferFirstAndKeepTheOrder) {
    Words w;
    TempDir dir;
    const std::string path = dir.file("big.bin");
    const uint64_t out = open_ok(w, path, "w");
    const std::string small(100, 's');
    // With a buffer of B bytes, the first write takes 100 and this one B - 100, which makes
    // exactly B. A full buffer is not yet flushed; only the next 10 bytes, which no longer fit,
    // push the B bytes out.
    const std::string fits(kFileBufferSize - 100, 'f');
    const std::string spill(10, 'x');
    const std::string huge(kFileBufferSize * 3, 'h');
    method(out, "write", {w.str(small).bits});
    method(out, "write", {w.str(fits).bits});  // fills the buffer exactly
    EXPECT_EQ(file_contents(path), "");
    method(out, "write", {w.str(spill).bits});  // does not fit: the buffer goes out first
    EXPECT_EQ(file_contents(path), small + fits);
    // The 10 bytes still waiting must go out before the large block. Writing the block straight
    // away without flushing them would swap the two in the file.
    method(out, "write", {w.str(huge).bits});  // at least the buffer's size: straight to the file
    EXPECT_EQ(file_contents(path), small + fits + spill + huge);
    method(out, "close");
    const uint64_t in = open_ok(w, path);
    // Comparing sizes is enough here, as the contents were checked above: 100 + (B - 100) + 10 +
    // 3B, or 4B + 10 bytes.
    EXPECT_EQ(take_str(method(in, "read")).size(), small.size() + fits.size() + spill.size() + huge.size());
    io_drop_object(in);
    io_drop_object(out);
}

TEST(IoFiles, MethodErrorsByState) {
    Words w;
    TempDir dir;
    const std::string path = dir.file("state.txt");
    write_file(path, "line\n");
    const uint64_t in = open_ok(w, path, "r");
    const uint64_t out = open_ok(w, dir.file("out.txt"), "w");
    expect_error(method(in, "write", {w.str("x").bits}), "write error");
    // The argument count is checked before the mode, so a read handle gives this message and not
    // "write error".
    expect_error(method(in, "write"), "write() requires 1 argument");
    expect_error(method(out, "read"), "read error: file not opened for reading");
    expect_error(method(out, "readline"), "readline error");
    expect_error(method(in, "seek"), "unknown method");
    // An unknown name is an error even on a valid, open handle.
    expect_error(attr(in, "size"), "unknown attribute");

    EXPECT_EQ(attr(in, "closed").value, vm_bool(false).bits);
    EXPECT_EQ(take_str(attr(in, "mode")), "r");
    EXPECT_EQ(take_str(attr(out, "mode")), "w");
    // The name is the path exactly as it was passed to open.
    EXPECT_EQ(take_str(attr(in, "name")), path);

    EXPECT_EQ(method(out, "close").status, 0u);
    // Closing ends the reading and writing but keeps the entry, so its attributes can still be
    // asked for until io_drop_object.
    EXPECT_EQ(attr(out, "closed").value, vm_bool(true).bits);
    EXPECT_EQ(take_str(attr(out, "mode")), "w");
    EXPECT_EQ(method(out, "close").value, vm_none().bits);  // closing twice is fine
    expect_error(method(out, "write", {w.str("late").bits}), "write error");
    method(in, "close");
    // A closed reader gives the same messages as a handle opened for writing: neither can be read
    // from.
    expect_error(method(in, "read"), "read error: file not opened for reading");
    expect_error(method(in, "readline"), "readline error");
    io_drop_object(in);
    io_drop_object(out);
}

TEST(IoFiles, InvalidHandles) {
    Words w;
    // Far past any slot this thread has.
    const uint64_t stale = 99999;
    // Close is the one method that accepts an unknown handle; it answers None as if the file were
    // already closed, while the others report the handle.
    const PluginResult closed = method(stale, "close");
    EXPECT_EQ(closed.status, 0u);
    EXPECT_EQ(closed.value, vm_none().bits);
    expect_error(method(stale, "read"), "invalid file handle");
    expect_error(method(stale, "readline"), "invalid file handle");
    expect_error(method(stale, "write", {w.str("x").bits}), "invalid file handle");
    // The missing argument is reported before the handle is looked up.
    expect_error(method(stale, "write"), "write() requires 1 argument");
    expect_error(attr(stale, "closed"), "invalid file handle");
    expect_error(attr(stale, "name"), "invalid file handle");
    expect_error(attr(stale, "size"), "unknown attribute");  // the name is checked first
    io_drop_object(stale);  // ignored
    // The largest index is ignored too; a bounds check that added 1 to it would wrap to 0.
    io_drop_object(~uint64_t{0});
}

TEST(IoFiles, ReleasedSlotsAreReused) {
    Words w;
    TempDir dir;
    const uint64_t first = open_ok(w, dir.file("1"), "w");
    const uint64_t second = open_ok(w, dir.file("2"), "w");
    const uint64_t third = open_ok(w, dir.file("3"), "w");
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, first + 2);
    // Frees the middle slot while its neighbours stay in use, so the next open has a gap to fill
    // and the table need not grow.
    io_drop_object(second);
    expect_error(attr(second, "closed"), "invalid file handle");
    const uint64_t fourth = open_ok(w, dir.file("4"), "w");
    EXPECT_EQ(fourth, second);
    // A handle is just the slot number, so after reuse the same number names the new file. Whoever
    // releases a handle must not use it again.
    EXPECT_EQ(take_str(attr(fourth, "name")), dir.file("4"));
    for (uint64_t handle : {first, third, fourth}) io_drop_object(handle);
}

TEST(IoFiles, NonUtf8ContentsAreErrorsNotText) {
    Words w;
    TempDir dir;
    const std::string path = dir.file("latin1.txt");
    // The byte 0xE9 opens a three-byte UTF-8 sequence, but a line end follows it, so the first
    // line is invalid while the second is fine.
    write_file(path, "caf\xE9\nok\n");
    const uint64_t in = open_ok(w, path);
    expect_error(method(in, "readline"), "readline error");
    EXPECT_EQ(take_str(method(in, "readline")), "ok\n");  // the bad line was consumed
    io_drop_object(in);
    // A new open is needed because the first handle is already past the bad line. A whole read
    // fails as one, although the "ok" line in it is valid.
    const uint64_t whole = open_ok(w, path);
    expect_error(method(whole, "read"), "read error: stream did not contain valid UTF-8");
    io_drop_object(whole);
}

TEST(IoFiles, EndlessSourcesStopAtTheReadLimit) {
    // The device delivers zero bytes without end and never a line end, so neither reading to the
    // end nor looking for a line could finish without a limit.
    const int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string text;
    // The limit is a parameter, which lets the test use 100000 bytes instead of filling memory up
    // to a larger one.
    auto read = read_to_end(fd, text, 100000);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error(), "file is larger than 100000 bytes");
    ::close(fd);

    // Works on the entry directly, without the table, because the limit is passed to
    // entry_readline itself.
    auto entry = open_entry("/dev/zero", 'r');
    ASSERT_TRUE(entry.ok());
    auto line = entry_readline(entry.value(), 100000);
    ASSERT_FALSE(line.ok());
    EXPECT_EQ(line.error(), "line is too long");
}

TEST(IoFiles, AFailedFinalFlushIsReportedByClose) {
    Words w;
    // This device can be opened for writing, but each write to it fails for lack of space, which
    // makes the flush fail on demand.
    const uint64_t full = open_ok(w, "/dev/full", "w");
    EXPECT_EQ(method(full, "write", {w.str("lost?").bits}).status, 0u);  // still in the buffer
    expect_error(method(full, "close"), "write error");
    // The failed flush still closes the file. The second close then succeeds, so the error is
    // reported once and the lost text is not tried again.
    EXPECT_EQ(attr(full, "closed").value, vm_bool(true).bits);
    EXPECT_EQ(method(full, "close").status, 0u);
    io_drop_object(full);
}

TEST(IoFiles, EachThreadHasItsOwnTableFlushedWhenTheThreadEnds) {
    Words w;
    TempDir dir;
    const std::string mine = dir.file("mine.txt");
    const std::string theirs = dir.file("theirs.txt");
    // Two files are opened here so that the second handle is at least 1, past the end of a table
    // that holds one file.
    const uint64_t first = open_ok(w, mine, "w");
    const uint64_t second = open_ok(w, dir.file("other.txt"), "w");
    // Starts at a value that is not expected, so the 0 checked below must come from the worker's
    // open.
    uint64_t their_handle = 99;
    PluginResult past_their_table{};
    std::thread worker([&] {
        // The worker makes its own strings and drops them itself; w belongs to the main thread.
        const Value path = vm_str_from_text(theirs);
        const Value mode = vm_str_from_text("w");
        const uint64_t args[] = {path.bits, mode.bits};
        PluginResult opened{};
        io_call_function(&opened, "open", args, 2);
        their_handle = opened.value;
        const Value text = vm_str_from_text("from the thread");
        const uint64_t text_args[] = {text.bits};
        PluginResult ignored{};
        io_call_method(&ignored, their_handle, "write", text_args, 1);
        // This thread's table holds one file, so the other thread's second handle names nothing.
        io_call_method(&past_their_table, second, "write", text_args, 1);
        vm_drop(path);
        vm_drop(mode);
        vm_drop(text);
        // No close: the table's end flushes the file.
    });
    // The worker's table is destroyed as its thread ends, which is complete once join returns.
    // Reading the file any earlier could find it empty.
    worker.join();
    // The worker starts at slot 0 although this thread already has files open, so the slots are
    // counted per thread.
    EXPECT_EQ(their_handle, 0u);
    EXPECT_EQ(file_contents(theirs), "from the thread");
    expect_error(past_their_table, "invalid file handle");
    // Index 0 on this thread is still this thread's own file, untouched by the worker.
    EXPECT_EQ(take_str(attr(first, "name")), mine);
    io_drop_object(first);
    io_drop_object(second);
    // Releasing the files flushes them; still being empty then shows that the worker's text never
    // entered this thread's buffer.
    EXPECT_EQ(file_contents(mine), "");
}

}  // namespace

namespace {

// A thread that is still running when the process exits never destroys its table; the exit
// itself flushes it.
TEST(IoFilesDeathTest, FilesOfThreadsStillRunningAreFlushedAtExit) {
    // The directory belongs to the parent process. The child ends through std::exit, which does
    // not unwind the stack, so its copy of dir is not destroyed and the file is left for the
    // parent to read.
    TempDir dir;
    const std::string path = dir.file("at-exit.txt");
    // The block runs in a child process, so its exit does not end the test run. In it one thread
    // writes and then sleeps for good, while the main thread exits once the write is done.
    EXPECT_EXIT(
        {
            std::mutex ready_lock;
            std::condition_variable ready;
            bool written = false;
            std::thread([&] {
                const Value name = vm_str_from_text(path);
                const Value mode = vm_str_from_text("w");
                const Value text = vm_str_from_text("written by a thread that never ends");
                const uint64_t open_args[] = {name.bits, mode.bits};
                PluginResult opened{};
                io_call_function(&opened, "open", open_args, 2);
                const uint64_t write_args[] = {text.bits};
                // The answer is not checked here; a failed write would show as wrong contents in
                // the parent.
                PluginResult ignored{};
                io_call_method(&ignored, opened.value, "write", write_args, 1);
                vm_drop(name);
                vm_drop(mode);
                vm_drop(text);
                {
                    // The flag is set under the lock that the waiting thread holds while it tests
                    // it, so the wake-up cannot slip in between its test and its wait.
                    std::lock_guard guard(ready_lock);
                    written = true;
                }
                // By now the text is in the plugin's buffer. Exiting before this point could find
                // nothing to flush.
                ready.notify_all();
                while (true) pause();
            }).detach();
            std::unique_lock wait(ready_lock);
            ready.wait(wait, [&] { return written; });
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // EXPECT_EXIT returns only after the child has ended, so what is in the file now is all that
    // its exit flushed.
    EXPECT_EQ(file_contents(path), "written by a thread that never ends");
}

}  // namespace
