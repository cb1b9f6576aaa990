/*
 * Takes an exclusive flock on a file beside the target in the constructor and keeps it until the
 * destructor closes the descriptor.
 */
#include "engine/files/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace morvel::engine::files {

FileLock::FileLock(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // The root directory is dropped here because the "/" follows anyway: "/a" gives "/.a.lock".
    const std::string lock_path = (directory == "/" ? "" : directory) + "/." + name + ".lock";
    fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
        // A signal can interrupt the wait, so it starts again.
        if (errno == EINTR) continue;
        ::close(fd_);
        fd_ = -1;
        return;
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor releases the lock
}

}  // namespace morvel::engine::files
