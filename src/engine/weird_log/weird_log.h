// The internal-error log: one JSON report per call in the directory "weird" of the state
// directory, written through a temporary file and a rename, private to the user (files 0600,
// directories 0700), and trimmed to the newest reports after each write.
#pragma once

#include <string>
#include <vector>

#include "engine/weird_log/weird_report.h"

namespace morvel::engine::weird_log {

inline constexpr std::size_t kept_reports = 50;

// MORVEL_WEIRD_LOG when set (a true word turns the log on, anything else off); otherwise
// [diagnostics] log_weird_errors of the configuration file when it is a boolean; otherwise on.
// Needs the GIL (the file is read with the engine's TOML reader).
bool weird_log_enabled();

// Writes the report when the log is on; every failure is silent.
void write_weird_log(const WeirdReport& report);

// The full paths of the directory's report files ("weird_*.json"), in no order.
std::vector<std::string> list_weird_logs(const std::string& directory);

// Deletes the oldest report files (by name) beyond `keep`; failures are ignored.
void weird_log_prune(const std::string& directory, std::size_t keep = kept_reports);

}  // namespace morvel::engine::weird_log
