// The per-user directories of the engine: "morvel" under the XDG base directory of each kind,
// else under the home directory. Every call reads the environment again; nothing is created,
// tested or cached here: whoever writes into a directory creates it.
#pragma once

#include <string>

namespace morvel::engine::config {

// Paths are bytes: a HOME that is not UTF-8 is used as it is.
std::string config_dir();
std::string default_cache_dir();
std::string data_dir();
std::string state_dir();

// One POSIX path component appended: an absolute component replaces the path, otherwise a "/"
// goes between unless the path is empty or already ends with one.
std::string join_path(std::string path, const std::string& component);

}  // namespace morvel::engine::config
