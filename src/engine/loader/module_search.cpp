/*
 * Turns the text of an import spec into a path on disk, using text checks and filesystem probes. A
 * spec has to pass resolve_import_spec first, because the lookups after it turn dots into slashes
 * and join the result to a directory without checking it again. An absolute spec then goes to
 * resolve_module_path, which walks the list built by module_search_path; a spec with leading dots
 * goes to resolve_relative_import, which looks in one directory worked out from the caller's. Both
 * share the same helpers, package first and files second. No state is kept between calls, so each
 * search probes the disk afresh.
 */
#include "engine/loader/module_search.h"

#include <cstdlib>
#include <system_error>

namespace morvel::engine::loader {
namespace fs = std::filesystem;

namespace {

bool has_path_separator(std::string_view spec) { return spec.find_first_of("/\\") != std::string_view::npos; }

// The file stem of the spec's last path component, or the spec itself when there is none.
std::string suggested_name(std::string_view spec) {
    const std::size_t slash = spec.rfind('/');
    std::string_view last = slash == std::string_view::npos ? spec : spec.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::string(spec);
    const std::size_t dot = last.rfind('.');
    // A dot at position 0 is kept, as cutting there would leave an empty suggestion.
    // "./lib/util.py" has the last component "util.py" with its dot at 4, which gives "util".
    if (dot != std::string_view::npos && dot > 0) last = last.substr(0, dot);
    return std::string(last);
}

std::string file_path_refusal(std::string_view spec) {
    return "file paths in import() are no longer supported: '" + std::string(spec) +
           "'\n  use a bare name instead: import(\"" + suggested_name(spec) + "\")";
}

bool is_identifier_byte(unsigned char c, bool first) {
    if (c >= 0x80) return true;  // part of a non-ASCII letter; never a separator or a dot
    if (c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return !first && c >= '0' && c <= '9';
}

// An empty part fails in is_identifier, so "", "a..b" and "a." are all refused. For "a." the
// second round starts at the end of the text, where substr still works and gives the empty part.
bool is_dotted_name(std::string_view name) {
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        if (!is_identifier(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

std::string invalid_name_refusal(std::string_view spec) {
    return "invalid module name: '" + std::string(spec) + "'\n  each part of a module name must be an identifier";
}

// "pkg.util" becomes "pkg/util", one directory level for each dot. An accepted name has no slash
// and no empty part, so the result is a relative path that never climbs upwards.
std::string relative_path_of(std::string_view dotted) {
    std::string path(dotted);
    for (char& c : path) {
        if (c == '.') c = '/';
    }
    return path;
}

// The error_code overload returns false where the other would throw. Symbolic links are followed,
// so a link to a regular file counts.
bool regular_file_at(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool directory_at(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

std::optional<ResolvedModule> package_in(const fs::path& directory, std::string_view name) {
    fs::path candidate = directory / std::string(name);
    // A directory without lib.toml is no package and does not end the search: "util/" beside
    // "util.py" still lets the file be found. The path returned is the directory, not the lib.toml
    // in it.
    if (directory_at(candidate) && regular_file_at(candidate / "lib.toml")) {
        return ResolvedModule{std::move(candidate), ModuleKind::Package};
    }
    return std::nullopt;
}

// Step shared by the absolute and the relative search: the protocol's files, then (unless only
// source files are wanted) the compiled-extension names.
std::optional<ResolvedModule> file_in(const fs::path& directory, const std::string& relative,
                                      const std::vector<FileCandidate>& candidates,
                                      std::optional<std::string_view> protocol, std::string_view suffix) {
    for (const FileCandidate& candidate : candidates) {
        fs::path path = directory / (relative + std::string(candidate.extension));
        if (regular_file_at(path)) return ResolvedModule{std::move(path), candidate.kind};
    }
    // An absent protocol compares unequal to "mrv", so a search without one goes on to the native
    // names. With an empty suffix the first name tried would be the bare module name, and a file
    // without an extension would pass for a library.
    if (protocol == std::string_view("mrv") || suffix.empty()) return std::nullopt;
    // For "fast" with the suffix ".so" this tries fast.so, libfast.so and libmorvel_fast.so, in
    // that order.
    for (std::string_view prefix : {std::string_view(""), std::string_view("lib"), std::string_view("libmorvel_")}) {
        fs::path path = directory / (std::string(prefix) + relative + std::string(suffix));
        if (regular_file_at(path)) return ResolvedModule{std::move(path), ModuleKind::NativeLibrary};
    }
    return std::nullopt;
}

}  // namespace

bool is_identifier(std::string_view name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!is_identifier_byte(static_cast<unsigned char>(name[i]), i == 0)) return false;
    }
    return true;
}

// The order of the checks matters for absolute specs: "util.py" is also a well-formed dotted name,
// so the test for file endings has to come before is_dotted_name, which would accept it.
Result<std::string, std::string> resolve_import_spec(std::string_view spec) {
    if (spec.empty()) return err(std::string("import: empty module spec"));
    if (spec.front() == '.') {
        if (spec.starts_with("./") || spec.starts_with("../")) return err(file_path_refusal(spec));
        const auto [dots, rest] = strip_leading_dots(spec);
        (void)dots;
        if (rest.empty()) {
            return err("invalid relative import: '" + std::string(spec) +
                       "'\n  relative imports require a module name after the dots");
        }
        // The name after the dots becomes part of a file name; it must be a dotted identifier.
        if (has_path_separator(rest)) return err(file_path_refusal(spec));
        if (!is_dotted_name(rest)) return err(invalid_name_refusal(spec));
        // The dots stay in the accepted text, since resolve_relative_import counts them to find
        // its base.
        return std::string(spec);
    }
    if (has_path_separator(spec)) return err(file_path_refusal(spec));
    const std::size_t dot = spec.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view ending = spec.substr(dot);
        std::string_view hint;
        if (ending == ".py" || ending == ".so" || ending == ".pyc" || ending == ".pyo" || ending == ".pyd" ||
            ending == ".dll") {
            hint = "py";
        } else if (ending == ".mrv") {
            hint = "mrv";
        }
        // An empty hint means the last part is no known file ending. For "a.b.py" the stem is
        // "a.b" and the text suggests protocol "py". The last part of an absolute name can
        // therefore not be one of these endings.
        if (!hint.empty()) {
            const std::string stem(spec.substr(0, dot));
            return err("file extensions in import() are no longer supported: '" + std::string(spec) +
                       "'\n  use: import(\"" + stem + "\", protocol=\"" + std::string(hint) + "\") or import(\"" +
                       stem + "\")");
        }
    }
    if (!is_dotted_name(spec)) return err(invalid_name_refusal(spec));
    return std::string(spec);
}

// "..util" gives 2 and "util". The second value is a view into the spec, which must outlive it.
std::pair<std::size_t, std::string_view> strip_leading_dots(std::string_view spec) {
    std::size_t count = 0;
    while (count < spec.size() && spec[count] == '.') ++count;
    return {count, spec.substr(count)};
}

// The protocol "zolt" also gets an empty list, so file_in goes straight to the native library
// names for it.
std::vector<FileCandidate> module_file_candidates(std::optional<std::string_view> protocol) {
    const FileCandidate source{".mrv", ModuleKind::Source};
    const FileCandidate python{".py", ModuleKind::PythonFile};
    if (!protocol) return {source, python};
    if (*protocol == "mrv") return {source};
    if (*protocol == "py") return {python};
    return {};
}

void add_search_dir(std::set<fs::path>& seen, std::vector<fs::path>& dirs, const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    if (!error) {
        // insert copies the path before it is moved into dirs. A directory seen again is dropped,
        // so it keeps the rank of its first appearance.
        if (seen.insert(canonical).second) dirs.push_back(std::move(canonical));
        return;
    }
    if (directory_at(path) && seen.insert(path).second) dirs.push_back(path);
}

std::vector<fs::path> module_search_path(const std::optional<std::string>& caller_dir,
                                         const std::optional<std::string>& current_dir) {
    std::vector<fs::path> dirs;
    std::set<fs::path> seen;
    // Being first, the caller's directory wins over the current one and MORVEL_PATH when several
    // hold a file of the same name.
    if (caller_dir) add_search_dir(seen, dirs, *caller_dir);
    if (current_dir) {
        add_search_dir(seen, dirs, *current_dir);
    } else {
        std::error_code error;
        fs::path here = fs::current_path(error);
        if (!error) add_search_dir(seen, dirs, here);
    }
    const char* variable = std::getenv("MORVEL_PATH");
    // A value that is not UTF-8 text counts as unset, as Python's own reading of it would fail.
    if (variable != nullptr && path_text(fs::path(variable)) == variable) {
        std::string_view entries(variable);
        std::size_t start = 0;
        // The last entry ends at entries.size(), and start then moves one past it, which ends the
        // loop. "a:b" has size 3: start is 0, then 2, then 4.
        while (start <= entries.size()) {
            std::size_t colon = entries.find(':', start);
            if (colon == std::string_view::npos) colon = entries.size();
            const std::string_view entry = entries.substr(start, colon - start);
            // add_search_dir takes whatever canonicalises, even a regular file, so entries are
            // tested for being directories here.
            if (!entry.empty() && directory_at(fs::path(std::string(entry)))) {
                add_search_dir(seen, dirs, fs::path(std::string(entry)));
            }
            start = colon + 1;
        }
    }
    return dirs;
}

std::optional<ResolvedModule> resolve_module_path(std::string_view spec, const std::optional<std::string>& caller_dir,
                                                  std::optional<std::string_view> protocol,
                                                  std::string_view extension_suffix,
                                                  const std::optional<std::string>& current_dir) {
    const std::string relative = relative_path_of(spec);
    const std::vector<FileCandidate> candidates = module_file_candidates(protocol);
    const std::vector<fs::path> dirs = module_search_path(caller_dir, current_dir);
    // Packages are looked for in every directory before any file, whatever the protocol.
    if (spec.find('.') == std::string_view::npos) {
        for (const fs::path& dir : dirs) {
            if (auto found = package_in(dir, spec)) return found;
        }
    }
    // Directory order outranks file order: util.py in the first directory is found before util.mrv
    // in the second.
    for (const fs::path& dir : dirs) {
        if (auto found = file_in(dir, relative, candidates, protocol, extension_suffix)) return found;
    }
    return std::nullopt;
}

Result<ResolvedModule, std::string> resolve_relative_import(std::string_view spec, const std::string& caller_dir,
                                                            std::optional<std::string_view> protocol,
                                                            std::string_view extension_suffix) {
    const auto [dots, rest] = strip_leading_dots(spec);
    fs::path base(caller_dir);
    // Counting from 1 makes a single dot mean the caller's own directory. "..util" from "/a/b"
    // climbs once, to "/a".
    for (std::size_t i = 1; i < dots; ++i) {
        if (!base.has_filename() && base.has_relative_path()) base = base.parent_path();  // "a/b/" is "a/b"
        fs::path parent = base.parent_path();
        // Surplus dots are no error: the base stays at "/" or at the first part of a relative path
        // once there is nothing above it.
        if (base.has_relative_path() && !parent.empty()) base = std::move(parent);
    }
    const std::string relative = relative_path_of(rest);
    if (rest.find('.') == std::string_view::npos) {
        if (auto found = package_in(base, rest)) return *found;
    }
    if (auto found = file_in(base, relative, module_file_candidates(protocol), protocol, extension_suffix)) return *found;
    return err("relative import '" + std::string(spec) + "' not found\n  looked in: " + path_text(base));
}

std::optional<BuiltinPluginModule> lookup_builtin_plugin_module(std::string_view name) {
    if (name == "io") return BuiltinPluginModule{"io", "morvel_io", false};
    if (name == "sys") return BuiltinPluginModule{"sys", "morvel_sys", true};
    return std::nullopt;
}

// Valid UTF-8 comes back byte for byte and every invalid byte changes the text, so
// module_search_path can compare the result with its input to test for UTF-8.
std::string path_text(const fs::path& path) {
    const std::string& bytes = path.native();
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        // A length of 0 marks a byte that cannot begin a sequence. min is the smallest code that
        // needs the given length.
        std::size_t length = 0;
        std::uint32_t min = 0;
        if (lead < 0x80) length = 1;
        else if ((lead & 0xE0) == 0xC0) length = 2, min = 0x80;
        else if ((lead & 0xF0) == 0xE0) length = 3, min = 0x800;
        else if ((lead & 0xF8) == 0xF0) length = 4, min = 0x10000;
        // The length is tested before the following bytes are read, so a sequence cut off at the
        // end is never read past the buffer.
        bool valid = length != 0 && i + length <= bytes.size();
        // The mask keeps the payload bits of the lead byte, 0x1F for length 2. For C3 A9 that
        // leaves 3, and the loop makes it (3 << 6) | 0x29, which is 0xE9.
        std::uint32_t code = length == 1 ? lead : (lead & (0x7F >> length));
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            code = (code << 6) | (next & 0x3F);
        }
        // Refuses overlong forms, surrogates and codes past the Unicode range. C0 AF decodes to
        // 0x2F, below the minimum of 0x80 for two bytes.
        if (valid && length > 1 && (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
        if (valid) {
            text.append(bytes, i, length);
            i += length;
        } else {
            // Only one byte is skipped, so decoding picks up again at the next valid character.
            text += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return text;
}

}  // namespace morvel::engine::loader
