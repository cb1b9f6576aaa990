/*
 * Chooses the configuration path without checking that it exists; an explicit path wins even when
 * empty, and a MORVEL_CONFIG that is not UTF-8 counts as unset.
 */
#include "engine/config/config_file.h"

#include <cstdlib>

#include "base/utf8.h"
#include "engine/config/standard_dirs.h"

namespace morvel::engine::config {

std::string config_file_path(const std::optional<std::string>& explicit_path) {
    if (explicit_path) return *explicit_path;
    const char* variable = std::getenv("MORVEL_CONFIG");
    if (variable != nullptr && is_valid_utf8(variable)) return variable;
    return join_path(config_dir(), "morvel.toml");
}

}  // namespace morvel::engine::config
