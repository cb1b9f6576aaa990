// Writing a whole file so that a crash or a failure mid-way never leaves it half-written: the
// text goes to a uniquely named temporary file in the target's directory (created exclusively,
// never through a link), is flushed to the disk, and is then renamed over the target. On any
// failure the temporary file is removed and the target is as it was.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace morvel::engine::files {

// The system calls the writer makes, replaceable so that tests can make any step fail.
struct FileCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*rename_noreplace)(const char* from, const char* to);
    int (*unlink)(const char* path);
};

const FileCalls& system_file_calls();

struct ReplaceOptions {
    // The mode of a new file (before the umask); an existing target keeps its own.
    mode_t new_file_mode = 0600;
    // False: fail with EEXIST instead of replacing a file that is already there.
    bool replace_existing = true;
    const FileCalls* calls = nullptr;  // null: the real system calls
};

struct FileError {
    int code = 0;          // the errno of the step that failed
    std::string message;   // "{path}: {the system's reason}"
};

// Writes `bytes` as the file `path`. A target that is a symbolic link has the file it points to
// replaced, not the link.
Result<void, FileError> replace_file(const std::string& path, std::string_view bytes, const ReplaceOptions& options);

// The directory and every missing parent, each created with mode 0700. Fails with the
// system's reason when a part cannot be made or is not a directory.
Result<void, std::string> make_private_dirs(const std::string& path);

// Six lower-case hex digits from the system's random source (the clock when it cannot be read).
std::string random_suffix();

}  // namespace morvel::engine::files
