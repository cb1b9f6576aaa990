// An exclusive lock for a read, edit and write of one file, so that two writers (threads or
// processes) never lose each other's change. The lock is held on a file beside the target
// (".{name}.lock"), since the target itself is replaced by each write.
#pragma once

#include <string>

namespace morvel::engine::files {

class FileLock {
public:
    // Blocks until the lock is held; without a lock file (a directory that cannot take one)
    // the lock is simply not held, and the write reports the directory's problem itself.
    explicit FileLock(const std::string& target);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace morvel::engine::files
