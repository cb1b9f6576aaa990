/*
 * Replaces a file by writing a temporary one and renaming it over the target. replace_file
 * resolves a link, picks the mode, creates the temporary file, then writes, sets the mode, syncs,
 * closes and renames in that order; a step that fails stops the later ones except for the close
 * and the removal of the temporary file. The calls in FileCalls go through that table, while
 * lstat, stat, realpath and fchmod are made directly. Errors travel as errno values, saved before
 * another call can change them.
 */
#include "engine/files/replace_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace morvel::engine::files {
namespace {

// Wrappers with exactly the signatures of FileCalls; open itself is variadic and cannot be stored
// in such a pointer.
int open_call(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t write_call(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int fsync_call(int fd) { return ::fsync(fd); }
int close_call(int fd) { return ::close(fd); }
int rename_call(const char* from, const char* to) { return ::rename(from, to); }
// The kernel tests for an existing target and renames in one step, so a file created by someone
// else in between is not overwritten.
int rename_noreplace_call(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
int unlink_call(const char* path) { return ::unlink(path); }

std::string failure(const std::string& path, int error) { return path + ": " + std::strerror(error); }

Err<FileError> file_error(const std::string& path, int error) { return err(FileError{error, failure(path, error)}); }

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a link points to, so the link itself survives; the path itself otherwise.
std::string resolved_target(const std::string& path) {
    struct stat link_info {};
    if (lstat(path.c_str(), &link_info) != 0 || !S_ISLNK(link_info.st_mode)) return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) return path;
    return resolved;
}

// A write may take fewer bytes than asked, so the loop goes on from `done`. Empty input makes no
// call and succeeds.
bool write_all(const FileCalls& calls, int fd, std::string_view bytes, int& error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = calls.write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        // No progress and no errno: reported as EIO, since trying again could loop forever.
        if (wrote == 0) {
            error = EIO;
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool sync(const FileCalls& calls, int fd, int& error) {
    while (calls.fsync(fd) != 0) {
        if (errno == EINTR) continue;
        error = errno;
        return false;
    }
    return true;
}

}  // namespace

const FileCalls& system_file_calls() {
    static constexpr FileCalls calls{&open_call,   &write_call,           &fsync_call, &close_call,
                                     &rename_call, &rename_noreplace_call, &unlink_call};
    return calls;
}

std::string random_suffix() {
    unsigned char bytes[3] = {};
    bool have = false;
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        // A short read counts as a failure, so a suffix is not built from bytes left at zero.
        have = ::read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
        ::close(fd);
    }
    char text[8];
    if (have) {
        std::snprintf(text, sizeof text, "%02x%02x%02x", bytes[0], bytes[1], bytes[2]);
    } else {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        // The low 24 bits of the nanoseconds fit into six hex digits.
        std::snprintf(text, sizeof text, "%06lx", static_cast<unsigned long>(now.tv_nsec) & 0xFFFFFFUL);
    }
    return text;
}

Result<void, FileError> replace_file(const std::string& path, std::string_view bytes, const ReplaceOptions& options) {
    const FileCalls& calls = options.calls != nullptr ? *options.calls : system_file_calls();
    const std::string target = resolved_target(path);
    const std::string directory = directory_of(target);
    mode_t mode = options.new_file_mode;
    struct stat existing {};
    bool keep_mode = stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    // Keeps the permission bits together with set-user-ID, set-group-ID and sticky, and leaves out
    // the file type.
    if (keep_mode) mode = existing.st_mode & 07777;

    std::string temporary;
    int fd = -1;
    // With O_EXCL a name that is taken fails with EEXIST, and another suffix is tried, up to 16
    // times. Other errors return at once, with no temporary file to remove.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // Beside the target, because rename does not work across file systems.
        temporary = directory + "/." + base_name_of(target) + ".tmp_" + random_suffix();
        fd = calls.open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return file_error(path, errno);
    }
    if (fd < 0) return file_error(path, EEXIST);

    int error = 0;
    bool written = write_all(calls, fd, bytes, error);
    // The umask narrowed the mode of the new file; an existing target's mode is given back.
    if (written && keep_mode && fchmod(fd, mode) != 0) {
        error = errno;
        written = false;
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on a file without its content.
    if (written) written = sync(calls, fd, error);
    // The descriptor is closed after a failure too, but `written` makes sure the first error is
    // the one reported.
    if (calls.close(fd) != 0 && written) {
        error = errno;
        written = false;
    }
    if (written) {
        int renamed = options.replace_existing ? calls.rename(temporary.c_str(), target.c_str())
                                               : calls.rename_noreplace(temporary.c_str(), target.c_str());
        if (renamed == 0) return {};
        error = errno;
    }
    calls.unlink(temporary.c_str());
    return file_error(path, error);
}

Result<void, std::string> make_private_dirs(const std::string& path) {
    if (path.empty()) return {};
    std::size_t at = 0;
    // Makes the parents from the top down: "/a/b" gives "/a" and then "/a/b". Starting the search
    // at at + 1 steps over a leading slash.
    while (at != std::string::npos) {
        at = path.find('/', at + 1);
        const std::string part = path.substr(0, at);
        if (part.empty() || part == "/") continue;
        // EEXIST is also what mkdir says when a plain file has the name, so the type of the full
        // path is tested after the loop.
        if (mkdir(part.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return err(failure(part, errno));
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return err(failure(path, errno));
    if (!S_ISDIR(info.st_mode)) return err(failure(path, ENOTDIR));
    return {};
}

}  // namespace morvel::engine::files
