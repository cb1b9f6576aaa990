// Where the configuration file is: the path asked for, else MORVEL_CONFIG (as given, even empty
// or relative), else "morvel.toml" in the configuration directory.
#pragma once

#include <optional>
#include <string>

namespace morvel::engine::config {

std::string config_file_path(const std::optional<std::string>& explicit_path);

}  // namespace morvel::engine::config
