/*
 * Works out the per-user directories from the environment. Each public function passes resolve a
 * variable and the path parts to use under the home directory when that variable does not serve.
 * resolve appends "morvel" in both cases, and home_dir falls back from HOME to the password
 * database and then to ".". No state is kept between calls.
 */
#include "engine/config/standard_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <vector>

#include "base/utf8.h"

namespace morvel::engine::config {
namespace {

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> password_home() {
    // sysconf gives -1 when the system states no limit; 512 bytes are then used.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size < 0 ? 512 : static_cast<std::size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
    if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    // pw_dir points into the local buffer, so the text is copied out before the buffer goes.
    return std::string(found->pw_dir);
}

std::string home_dir() {
    // Whatever HOME holds is used as it is: text that is not UTF-8, and the empty value too.
    if (auto home = environment("HOME")) return *home;
    if (auto home = password_home()) return *home;
    return ".";
}

std::string resolve(const char* variable, std::initializer_list<const char*> defaults) {
    // An unset, non-UTF-8, empty or relative value falls through to the defaults:
    // XDG_CACHE_HOME=tmp still gives "$HOME/.cache/morvel".
    if (auto base = environment(variable); base && is_valid_utf8(*base) && !base->empty() && (*base)[0] == '/') {
        return join_path(*base, "morvel");
    }
    std::string path = home_dir();
    for (const char* part : defaults) path = join_path(std::move(path), part);
    return join_path(std::move(path), "morvel");
}

}  // namespace

std::string join_path(std::string path, const std::string& component) {
    if (!component.empty() && component[0] == '/') return component;
    if (!path.empty() && path.back() != '/') path += '/';
    path += component;
    return path;
}

std::string config_dir() { return resolve("XDG_CONFIG_HOME", {".config"}); }
std::string default_cache_dir() { return resolve("XDG_CACHE_HOME", {".cache"}); }
std::string data_dir() { return resolve("XDG_DATA_HOME", {".local", "share"}); }
std::string state_dir() { return resolve("XDG_STATE_HOME", {".local", "state"}); }

}  // namespace morvel::engine::config
