// Whole-file writes through a temporary file and a rename: a failure at any step leaves the old
// file as it was and no temporary file behind.
#include "engine/files/replace_file.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using morvel::engine::files::FileCalls;
using morvel::engine::files::make_private_dirs;
using morvel::engine::files::ReplaceOptions;
using morvel::engine::files::replace_file;
using morvel::engine::files::system_file_calls;

// Every test gets a fresh directory, so names() can be compared with an exact list and a leftover
// temporary file shows up as an extra name. The destructor removes the tree, so a copy of the
// object would delete the directory under the other one.
class TempDir {
public:
    TempDir() {
        // mkdtemp rewrites the X characters in place, so this has to be a writable array. The
        // pointer it returns points into that array, and path_ copies the text before the array
        // goes out of scope.
        char pattern[] = "/tmp/morvel-replace-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    const std::string& path() const { return path_; }
    // Names come in the order readdir gives them, which is unspecified. The callers here compare
    // with lists of a single name; a longer list would need sorting first.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        DIR* listing = opendir(path_.c_str());
        // Testing listing inside the condition ends the loop at once when opendir failed, and the
        // result is then empty.
        while (dirent* entry = listing != nullptr ? readdir(listing) : nullptr) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") found.push_back(name);
        }
        if (listing != nullptr) closedir(listing);
        return found;
    }

private:
    std::string path_;
};

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on to replace it.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. Because
// info starts zeroed, a failed stat gives 0.
mode_t mode_of(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

// Calls that fail at one chosen step with a chosen error.
enum class Step { Open, Write, ShortWrite, Fsync, Close, Rename };
// The replacement calls are plain functions that carry no state, so the chosen step and error
// reach them through these two globals. Both must be set before replace_file runs.
Step failing_step;
int failing_errno;

int fail_open(const char* path, int flags, mode_t mode) {
    // The comma expression sets errno and then yields -1, the way the system call reports failure.
    if (failing_step == Step::Open) return errno = failing_errno, -1;
    return system_file_calls().open(path, flags, mode);
}
ssize_t fail_write(int fd, const void* data, std::size_t size) {
    if (failing_step == Step::Write) return errno = failing_errno, -1;
    // A disk that fills up: the first part goes out, then the device refuses.
    if (failing_step == Step::ShortWrite) {
        // The flag outlives the call and flips each time: the first call writes half, the second
        // fails with ENOSPC. If all 100000 bytes arrive in one call, 50000 go out and the attempt
        // to write the rest is refused. After that pair the flag is false again, ready for another
        // run.
        static bool wrote_part = false;
        wrote_part = !wrote_part;
        if (!wrote_part) return errno = ENOSPC, -1;
        return system_file_calls().write(fd, data, size / 2);
    }
    return system_file_calls().write(fd, data, size);
}
int fail_fsync(int fd) {
    if (failing_step == Step::Fsync) return errno = failing_errno, -1;
    return system_file_calls().fsync(fd);
}
int fail_close(int fd) {
    // The real close comes first, so a simulated failure does not leak the descriptor, and errno
    // is set afterwards so that the real call cannot overwrite it.
    int closed = system_file_calls().close(fd);
    if (failing_step == Step::Close) return errno = failing_errno, -1;
    return closed;
}
int fail_rename(const char* from, const char* to) {
    // Nothing has been moved at this point, so the finished temporary file is still there and
    // replace_file has to remove it.
    if (failing_step == Step::Rename) return errno = failing_errno, -1;
    return system_file_calls().rename(from, to);
}

// fail_rename fills two slots, so the Rename step fails whichever of them is called. Unlink stays
// real because removing the temporary file has to work for the directory check to pass. The unary
// plus turns the lambda into a plain function pointer.
constexpr FileCalls kFailingCalls{&fail_open,   &fail_write,  &fail_fsync, &fail_close,
                                  &fail_rename, &fail_rename, +[](const char* p) { return ::unlink(p); }};

TEST(ReplaceFile, AFailedStepLeavesTheOldFileIntact) {
    struct Case {
        Step step;
        int error;
        const char* reason;
    };
    // Each reason is the system's text for the errno beside it, and the expected message is the
    // target path, a colon and that text.
    const Case cases[] = {
        {Step::Open, EROFS, "Read-only file system"},
        {Step::Write, ENOSPC, "No space left on device"},
        {Step::ShortWrite, ENOSPC, "No space left on device"},
        {Step::Fsync, EIO, "Input/output error"},
        {Step::Close, EIO, "Input/output error"},
        {Step::Rename, EXDEV, "Invalid cross-device link"},
    };
    for (const Case& c : cases) {
        // A new directory for each case keeps one case's leftovers from being counted in the next.
        TempDir dir;
        const std::string target = dir.path() + "/morvel.toml";
        write_text(target, "# old\njit = true\n");
        failing_step = c.step;
        failing_errno = c.error;
        ReplaceOptions options;
        options.calls = &kFailingCalls;
        auto written = replace_file(target, std::string(100000, 'x'), options);
        ASSERT_FALSE(written) << c.reason;
        EXPECT_EQ(written.error().message, target + ": " + c.reason);
        EXPECT_EQ(read_text(target), "# old\njit = true\n") << c.reason;
        EXPECT_EQ(dir.names(), std::vector<std::string>{"morvel.toml"}) << c.reason;
    }
}

TEST(ReplaceFile, ReplacesTheWholeFileAndKeepsItsMode) {
    TempDir dir;
    const std::string target = dir.path() + "/morvel.toml";
    // The old text is longer on purpose: writing over it in place without truncating would leave
    // its tail behind the new text.
    write_text(target, "old text that is longer than the new one\n");
    // The mode is set explicitly because the one the stream creates depends on the umask.
    chmod(target.c_str(), 0640);
    ASSERT_TRUE(replace_file(target, "new\n", ReplaceOptions{}));
    EXPECT_EQ(read_text(target), "new\n");
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"morvel.toml"});
}

TEST(ReplaceFile, NewFilesGetTheRequestedMode) {
    TempDir dir;
    const std::string target = dir.path() + "/report.json";
    ReplaceOptions options;
    // With no old file there is no mode to carry over, so this option decides. 0600 has no group
    // or other bits for a usual umask to remove.
    options.new_file_mode = 0600;
    ASSERT_TRUE(replace_file(target, "{}", options));
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_EQ(read_text(target), "{}");
}

TEST(ReplaceFile, ALinkKeepsPointingAtTheReplacedFile) {
    TempDir dir;
    const std::string real = dir.path() + "/real.toml";
    const std::string link = dir.path() + "/link.toml";
    write_text(real, "old\n");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    ASSERT_TRUE(replace_file(link, "new\n", ReplaceOptions{}));
    // lstat describes the link itself where stat would follow it. A rename onto the link's own
    // path would have left a regular file here and the old text in real.toml.
    struct stat info {};
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(read_text(real), "new\n");
}

TEST(ReplaceFile, WithoutReplacingAnExistingFileItFails) {
    TempDir dir;
    const std::string target = dir.path() + "/weird_x.json";
    write_text(target, "first");
    ReplaceOptions options;
    options.replace_existing = false;
    auto written = replace_file(target, "second", options);
    ASSERT_FALSE(written);
    // The code lets a caller tell an existing file from other failures without reading the
    // message.
    EXPECT_EQ(written.error().code, EEXIST);
    EXPECT_EQ(read_text(target), "first");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"weird_x.json"});
}

TEST(ReplaceFile, PrivateDirectoriesAreMadeWithEveryParent) {
    TempDir dir;
    const std::string deep = dir.path() + "/a/b/c";
    ASSERT_TRUE(make_private_dirs(deep));
    // The intermediate directory is checked as well as the last one, since a mode applied only to
    // the leaf would leave the parents open to others.
    EXPECT_EQ(mode_of(dir.path() + "/a"), 0700u);
    EXPECT_EQ(mode_of(deep), 0700u);
    ASSERT_TRUE(make_private_dirs(deep));  // already there
    write_text(dir.path() + "/file", "x");
    // A regular file stands where a parent directory is needed. The error names the full path that
    // was asked for, not the component that blocked it.
    auto blocked = make_private_dirs(dir.path() + "/file/sub");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), dir.path() + "/file/sub: Not a directory");
}

}  // namespace
