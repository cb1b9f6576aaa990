/*
 * Reads a whole file into memory through C stdio and reports a failure as the system's message for
 * errno.
 */
#include "engine/loader/file_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace morvel::engine::loader {

Result<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
    errno = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return err(std::string(std::strerror(errno != 0 ? errno : ENOENT)));
    struct stat status {};
    // On Linux fopen can open a directory for reading, so it is refused here, before the first
    // read.
    if (fstat(fileno(file.get()), &status) == 0 && S_ISDIR(status.st_mode)) return err(std::string(std::strerror(EISDIR)));
    std::string bytes;
    char buffer[8192];
    while (true) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
        bytes.append(buffer, got);
        // A short read means end of file or an error; ferror below tells them apart.
        if (got < sizeof buffer) break;
    }
    if (std::ferror(file.get())) return err(std::string(std::strerror(errno != 0 ? errno : EIO)));
    return bytes;
}

}  // namespace morvel::engine::loader
