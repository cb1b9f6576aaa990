// Reading a whole (small, user-supplied) text file, with the system's reason on failure.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace morvel::engine::loader {

// The file's bytes, or the system's error text (a directory is refused too).
Result<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace morvel::engine::loader
