// Where an import spec lives: which specs are accepted, which directories are searched and in
// which order, which file names each protocol tries, how a relative spec finds its base and the
// names that stand for the host package's own plugin modules. Texts and paths only: nothing
// here creates Python objects or loads anything. Probes that fail (unreadable directories,
// broken links) only make that probe miss.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace morvel::engine::loader {

enum class ModuleKind : std::uint8_t { Source = 0, PythonFile = 1, NativeLibrary = 2, Package = 3 };

struct ResolvedModule {
    std::filesystem::path path;  // directory joined with the name found, not canonicalised
    ModuleKind kind = ModuleKind::Source;
};

struct FileCandidate {
    std::string_view extension;
    ModuleKind kind;
};

struct BuiltinPluginModule {
    std::string_view import_name;
    std::string_view python_module;
    bool copies_process_info;  // argv and the executable go into the module
};

// The spec itself when it may be imported, else the refusal's text.
Result<std::string, std::string> resolve_import_spec(std::string_view spec);

// How many "." the spec begins with, and the text after them.
std::pair<std::size_t, std::string_view> strip_leading_dots(std::string_view spec);

// The file endings the protocol allows, in the order they are tried; an unknown protocol tries
// none (the loader refuses unknown protocols before any search).
std::vector<FileCandidate> module_file_candidates(std::optional<std::string_view> protocol);

// The directories searched for an absolute spec, without duplicates: the caller's directory,
// the current directory (the process's own when not given), then the existing directories of
// MORVEL_PATH.
std::vector<std::filesystem::path> module_search_path(const std::optional<std::string>& caller_dir,
                                                      const std::optional<std::string>& current_dir);

// Appends `path` (canonicalised when possible) unless an entry of the same canonical form is
// already there; a path that cannot be canonicalised is kept only when it is a directory.
void add_search_dir(std::set<std::filesystem::path>& seen, std::vector<std::filesystem::path>& dirs,
                    const std::filesystem::path& path);

std::optional<ResolvedModule> resolve_module_path(std::string_view spec, const std::optional<std::string>& caller_dir,
                                                  std::optional<std::string_view> protocol,
                                                  std::string_view extension_suffix,
                                                  const std::optional<std::string>& current_dir);

// A spec beginning with "." looked up beside the caller (one dot), in its parent (two), ...
Result<ResolvedModule, std::string> resolve_relative_import(std::string_view spec, const std::string& caller_dir,
                                                            std::optional<std::string_view> protocol,
                                                            std::string_view extension_suffix);

std::optional<BuiltinPluginModule> lookup_builtin_plugin_module(std::string_view name);

// True for a text that can be part of a file name as a module name: an identifier of ASCII
// letters, digits and "_" that does not begin with a digit.
bool is_identifier(std::string_view name);

// The path as UTF-8 text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace morvel::engine::loader
