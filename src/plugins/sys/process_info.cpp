/*
 * Gathers facts about the running process from /proc, the environ array, the scheduler's affinity
 * mask and cgroup quota files. The CPU count starts from the affinity mask, or the online
 * processor count if that fails, and is then lowered by cgroup_cpu_limit, which turns each
 * matching line of /proc/self/cgroup into a walk over quota files. Throughout that walk an empty
 * optional means no limit, and tighter merges the results. Nothing is cached, so each call reads
 * its sources again.
 */
#include "plugins/sys/process_info.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/utf8.h"

extern char** environ;

namespace morvel::plugins::sys {

namespace fs = std::filesystem;

namespace {

// Reads to the end of the stream instead of asking for the size first, because files under /proc
// report a size of zero. An empty file gives an empty string, not nullopt.
std::optional<std::string> file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The whole text must be one decimal number once trailing newlines and spaces are gone: "-1\n"
// gives -1, while "", "12x" and a value beyond int64_t give nullopt.
std::optional<int64_t> number_of(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Division rounds down, so 150000 over 100000 gives 1, and 50000 over 100000 gives 0, which is
// raised to 1. The check comes first to keep a zero period out of the division.
std::optional<int64_t> limit_of(int64_t quota, int64_t period) {
    if (quota <= 0 || period <= 0) return std::nullopt;
    return std::max<int64_t>(1, quota / period);
}

// cgroup v2: "cpu.max" holds "max 100000" or "<quota> <period>".
std::optional<int64_t> v2_limit(const fs::path& group) {
    auto text = file_text(group / "cpu.max");
    if (!text) return std::nullopt;
    std::istringstream fields(*text);
    std::string quota, period;
    fields >> quota >> period;
    if (quota == "max") return std::nullopt;
    auto q = number_of(quota);
    auto p = number_of(period);
    return q && p ? limit_of(*q, *p) : std::nullopt;
}

// cgroup v1: "cpu.cfs_quota_us" (-1 for none) over "cpu.cfs_period_us".
std::optional<int64_t> v1_limit(const fs::path& group) {
    auto quota = file_text(group / "cpu.cfs_quota_us");
    auto period = file_text(group / "cpu.cfs_period_us");
    if (!quota || !period) return std::nullopt;
    auto q = number_of(*quota);
    auto p = number_of(*period);
    return q && p ? limit_of(*q, *p) : std::nullopt;
}

std::optional<int64_t> tighter(std::optional<int64_t> a, std::optional<int64_t> b) {
    if (a && b) return std::min(*a, *b);
    return a ? a : b;
}

// The group and each parent up to `root`; a relative path that climbs ("..") is refused.
template <class Limit>
std::optional<int64_t> limit_along(const fs::path& root, std::string_view relative, Limit limit) {
    fs::path group = root;
    std::vector<fs::path> chain{group};
    // relative_path drops the leading slash, since appending an absolute part would replace the
    // root. "/a/b" yields root, root/a and root/a/b.
    for (const fs::path& part : fs::path(std::string(relative)).relative_path()) {
        if (part == ".." ) return std::nullopt;
        if (part.empty() || part == ".") continue;
        group /= part;
        chain.push_back(group);
    }
    std::optional<int64_t> found;
    for (const fs::path& each : chain) found = tighter(found, limit(each));
    return found;
}

}  // namespace

std::vector<std::string> process_arguments() {
    std::vector<std::string> arguments;
    auto text = file_text("/proc/self/cmdline");
    if (!text) return arguments;
    std::string_view rest(*text);
    while (!rest.empty()) {
        const size_t end = rest.find('\0');
        arguments.push_back(morvel::decode_utf8_lossy(rest.substr(0, end)));
        // Without a final NUL, end + 1 would wrap to 0 and the loop would never advance.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return arguments;
}

std::vector<std::pair<std::string, std::string>> process_environment() {
    std::vector<std::pair<std::string, std::string>> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // Splits at the first '=', so "A=b=c" becomes "A" and "b=c".
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        entries.emplace_back(morvel::decode_utf8_lossy(text.substr(0, equals)),
                             morvel::decode_utf8_lossy(text.substr(equals + 1)));
    }
    return entries;
}

std::string executable_path() {
    std::error_code error;
    const fs::path target = fs::read_symlink("/proc/self/exe", error);
    if (error) return "";
    return morvel::decode_utf8_lossy(target.native());
}

std::optional<int64_t> cgroup_cpu_limit(std::string_view proc_cgroup, const fs::path& cgroup_root) {
    std::optional<int64_t> found;
    std::string_view rest = proc_cgroup;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // "hierarchy-id:controllers:path"
        const size_t first = line.find(':');
        // Only two colons are looked for, so a path containing a colon stays whole.
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (line.substr(0, first) == "0" && controllers.empty()) {
            found = tighter(found, limit_along(cgroup_root, path, v2_limit));
            continue;
        }
        std::string_view names = controllers;
        bool has_cpu = false;
        while (!names.empty()) {
            const size_t comma = names.find(',');
            // Compares whole names, so "cpuset" or "cpuacct" alone does not count as "cpu".
            has_cpu = has_cpu || names.substr(0, comma) == "cpu";
            names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
        }
        if (!has_cpu) continue;
        // The first directory that exists is used, and the break keeps the same hierarchy from
        // being read again under another name.
        for (const char* mount : {"cpu", "cpu,cpuacct", "cpuacct,cpu"}) {
            const fs::path hierarchy = cgroup_root / mount;
            std::error_code error;
            if (fs::is_directory(hierarchy, error)) {
                found = tighter(found, limit_along(hierarchy, path, v1_limit));
                break;
            }
        }
    }
    return found;
}

int64_t available_cpu_count() {
    int64_t count = 0;
    // Sized for machines with more CPUs than the fixed cpu_set_t holds.
    for (size_t cpus = 1024; cpus <= (size_t{1} << 20) && count == 0; cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        // The kernel answers EINVAL when the mask is smaller than its own, so that error leads to
        // a retry at double the size.
        if (sched_getaffinity(0, size, set) == 0) {
            count = CPU_COUNT_S(size, set);
        } else if (errno != EINVAL) {
            CPU_FREE(set);
            break;
        }
        CPU_FREE(set);
    }
    if (count <= 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        if (online <= 0) return 1;
        count = online;
    }
    if (auto text = file_text("/proc/self/cgroup")) {
        // A quota can only lower the count: 8 CPUs with a limit of 2 give 2, with a limit of 16
        // they stay 8.
        if (auto limit = cgroup_cpu_limit(*text, "/sys/fs/cgroup")) count = std::min(count, *limit);
    }
    return std::max<int64_t>(1, count);
}

}  // namespace morvel::plugins::sys
