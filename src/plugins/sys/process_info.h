// What the sys plugin reports about the running process, read the same way for the Python
// module and the native attribute table. Text that is not valid UTF-8 has each malformed
// sequence replaced by U+FFFD.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvel::plugins::sys {

// The arguments as the operating system passed them, the program name first.
std::vector<std::string> process_arguments();
// name=value entries in the environment's order; entries without "=" are left out.
std::vector<std::pair<std::string, std::string>> process_environment();
// The running executable's path, or "" when it cannot be read.
std::string executable_path();

// CPUs this process may run on: its affinity, lowered by a cgroup CPU quota; 1 when unknown.
int64_t available_cpu_count();

// The CPU limit a cgroup quota sets for the process described by `proc_cgroup` (the text of
// /proc/self/cgroup), reading quota files under `cgroup_root` (normally /sys/fs/cgroup); none
// when no quota applies. The tightest limit on the way from the process's group to the root
// wins; a limit below one CPU counts as one.
std::optional<int64_t> cgroup_cpu_limit(std::string_view proc_cgroup, const std::filesystem::path& cgroup_root);

}  // namespace morvel::plugins::sys
