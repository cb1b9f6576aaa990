/*
 * Decides whether internal errors are logged, and keeps a bounded directory of report files. A
 * write checks the setting, finds and creates the directory, renders the text, stores it under a
 * fresh name and then prunes the oldest files. Nothing is cached between calls: the setting and
 * the directory listing are read again each time.
 */
#include "engine/weird_log/weird_log.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "engine/config/config_file.h"
#include "engine/config/optimization_items.h"
#include "engine/config/standard_dirs.h"
#include "engine/files/replace_file.h"
#include "engine/loader/file_text.h"
#include "engine/toml/toml_reader.h"
#include "runtime/message_words.h"

namespace morvel::engine::weird_log {
namespace {

// The file's [diagnostics] log_weird_errors when it is a boolean; on in every other case.
bool enabled_by_config_file() {
    auto read = loader::read_file_bytes(config::config_file_path(std::nullopt));
    if (!read) return true;
    auto document = toml::read_toml(*read, "config");
    if (!document) {
        // The failed parse left a Python exception set; uncleared, it would surface later in a
        // caller that did nothing wrong.
        PyErr_Clear();
        return true;
    }
    PyObject* diagnostics = PyDict_GetItemString(document->get(), "diagnostics");  // borrowed
    if (diagnostics == nullptr || !PyDict_Check(diagnostics)) return true;
    PyObject* flag = PyDict_GetItemString(diagnostics, "log_weird_errors");  // borrowed
    // Only a real boolean counts: log_weird_errors = 0 is an integer and leaves the log on.
    if (flag == nullptr || !PyBool_Check(flag)) return true;
    return flag == Py_True;
}

}  // namespace

bool weird_log_enabled() {
    const char* variable = std::getenv("MORVEL_WEIRD_LOG");
    // A variable that is not valid UTF-8 is treated as if it were unset, so the configuration file
    // decides.
    if (variable != nullptr && is_valid_utf8(variable)) {
        return exceptions::parse_bool_word(config::ascii_lower(variable)).value_or(false);
    }
    return enabled_by_config_file();
}

// A directory that cannot be opened gives an empty list, the same as one without reports.
std::vector<std::string> list_weird_logs(const std::string& directory) {
    std::vector<std::string> paths;
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return paths;
    while (dirent* entry = readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name.starts_with("weird_") && name.ends_with(".json")) paths.push_back(directory + "/" + std::string(name));
    }
    closedir(listing);
    return paths;
}

void weird_log_prune(const std::string& directory, std::size_t keep) {
    std::vector<std::string> paths = list_weird_logs(directory);
    if (paths.size() <= keep) return;
    // The names begin with the date and time, so the oldest sort first.
    std::sort(paths.begin(), paths.end());
    // Adding keep to i avoids an unsigned subtraction. With 53 files and keep 50, indexes 0, 1 and
    // 2 are deleted.
    for (std::size_t i = 0; i + keep < paths.size(); ++i) unlink(paths[i].c_str());
}

void write_weird_log(const WeirdReport& report) {
    if (!weird_log_enabled()) return;
    const std::string state = config::state_dir();
    // Reports never land in a directory relative to wherever the process happens to run.
    if (state.empty() || state[0] != '/') return;
    const std::string directory = config::join_path(state, "weird");
    if (!files::make_private_dirs(directory)) return;
    // Rendered once, ahead of the loop, because the text does not depend on the suffix that
    // changes between attempts.
    const std::string text = render_weird_report(report);
    files::ReplaceOptions options;
    options.new_file_mode = 0600;
    // An existing report must not be overwritten; a taken name then shows up as EEXIST, which the
    // loop answers with another suffix.
    options.replace_existing = false;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string path =
            config::join_path(directory, weird_log_file_name(report.timestamp, files::random_suffix()));
        auto written = files::replace_file(path, text, options);
        if (written) {
            // Pruning follows only a successful write, so a failed one never costs an older
            // report.
            weird_log_prune(directory);
            return;
        }
        // Another report took the name in the same second: try a new suffix.
        if (written.error().code != EEXIST) return;
    }
}

}  // namespace morvel::engine::weird_log
