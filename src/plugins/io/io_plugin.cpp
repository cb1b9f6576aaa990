/*
 * Answers a host's calls into the io plugin, turning raw argument words and C names into a
 * PluginResult. Console functions go straight to the C streams; open() puts a file into the
 * calling thread's FileTable and answers its slot index, which later method, attribute and drop
 * calls use to find the entry again. A handle therefore means something only on the thread that
 * opened it. Those calls hold the table's lock for as long as they use the entry.
 */
#include "plugins/io/io_plugin.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "abi/heap_values.h"
#include "abi/payloads.h"
#include "plugins/common/plugin_results.h"
#include "plugins/common/protocol_tag.h"
#include "plugins/io/console.h"
#include "plugins/io/file_io.h"
#include "plugins/io/file_table.h"
#include "plugins/io/value_text.h"

namespace morvel::plugins::io {

namespace {

using abi::Value;

constexpr const char* kIoVersion = "0.1.0";
// These spellings must match the names io_call_function compares with, and their number is
// repeated as a literal in build_io_descriptor.
const char* const kFunctionNames[] = {"print", "write", "writeln", "eprint", "input", "open"};

// A view of the host's array, not a copy, so it must not outlive the call. With a count of zero
// `args` is not looked at and may be null.
std::span<const Value> arguments(const uint64_t* args, uint64_t nargs) {
    if (nargs == 0) return {};
    return {reinterpret_cast<const Value*>(args), static_cast<size_t>(nargs)};
}

// Null means "not a string". Doubles are ruled out first, so vm_str is asked about tagged values
// only.
const abi::StrPayload* str_of(Value v) { return abi::is_double(v) ? nullptr : abi::vm_str(v); }

// Shown inside a message: a NUL byte would end the C text early.
std::string displayed_path(std::string_view path) {
    std::string shown;
    for (char c : path) {
        if (c == '\0') shown += "\\0";
        else shown += c;
    }
    return shown;
}

// A mode that is left out or None means 'r'. The arguments are checked in full before the file
// system is touched, so a bad mode cannot create or empty a file.
void call_open(PluginResult* out, std::span<const Value> args) {
    const abi::StrPayload* path = args.empty() ? nullptr : str_of(args[0]);
    if (path == nullptr) return answer_error(out, "open() requires a string path");
    char mode = 'r';
    if (args.size() >= 2 && args[1].bits != abi::vm_none().bits) {
        const abi::StrPayload* given = str_of(args[1]);
        if (given == nullptr) return answer_error(out, "open() mode must be a string");
        const std::string_view text = given->text();
        // The whole text is compared, so "rb" and "" are refused and text[0] below is one of the
        // three letters.
        if (text != "r" && text != "w" && text != "a") return answer_error(out, "open() mode must be 'r', 'w', or 'a'");
        mode = text[0];
    }
    // The file is opened before the table's lock is taken, and a failed open uses up no slot.
    auto entry = open_entry(path->text(), mode);
    if (!entry.ok()) {
        const std::string shown = displayed_path(path->text());
        // The prefix follows the mode alone; the cause is in the entry's error text.
        return answer_error_text(out, mode == 'r' ? fmt::format("FileNotFoundError: {}: '{}'", entry.error(), shown)
                                                  : fmt::format("IOError: {}: '{}'", entry.error(), shown));
    }
    FileTable& table = thread_file_table();
    std::lock_guard guard(table.lock());
    // A FileEntry cannot be copied, so it is moved out of the result and the table becomes the
    // owner of its descriptor.
    answer_handle(out, table.insert(std::move(entry).value()));
}

// The first argument alone is the prompt, written without a line feed; further arguments are
// ignored.
void call_input(PluginResult* out, std::span<const Value> args) {
    if (!args.empty()) write_values(stdout, args.first(1), "", "");
    auto line = read_input_line(stdin);
    if (!line.ok()) return answer_error(out, line.error());
    answer_value(out, abi::vm_str_from_text(line.value()));
}

// Characters of UTF-8 text: every byte that does not continue a sequence.
int64_t character_count(std::string_view bytes) {
    // "é" is the bytes C3 A9: C3 & C0 is C0 and counts, A9 & C0 is 80 and does not, so the result
    // is 1.
    int64_t count = 0;
    for (char c : bytes) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// Answers the number of characters, not bytes. Missing arguments are reported before a bad handle.
void method_write(PluginResult* out, FileEntry* entry, std::span<const Value> args) {
    if (args.empty()) return answer_error(out, "write() requires 1 argument");
    if (entry == nullptr) return answer_error(out, "invalid file handle");
    const abi::StrPayload* str = str_of(args[0]);
    // `made` owns the converted text that `bytes` may view, so it has to live until the count
    // below is done. A string argument is written from its own payload without a copy.
    const std::string made = str == nullptr ? value_text(args[0]) : std::string();
    const std::string_view bytes = str != nullptr ? str->text() : std::string_view(made);
    if (!entry_write(*entry, bytes).ok()) return answer_error(out, "write error");
    answer_value(out, abi::vm_int_from_i64(character_count(bytes)));
}

void method_read(PluginResult* out, FileEntry* entry) {
    if (entry == nullptr) return answer_error(out, "invalid file handle");
    auto text = entry_read(*entry, kMaxReadBytes);
    if (!text.ok()) return answer_error_text(out, "read error: " + text.error());
    answer_value(out, abi::vm_str_from_text(text.value()));
}

// End of file is no error here: the host gets an empty string, while a blank line comes back as
// its line feed.
void method_readline(PluginResult* out, FileEntry* entry) {
    if (entry == nullptr) return answer_error(out, "invalid file handle");
    auto line = entry_readline(*entry, kMaxReadBytes);
    if (!line.ok()) return answer_error(out, "readline error");
    answer_value(out, abi::vm_str_from_text(line.value()));
}

// A close whose last flush fails still closes, but says the data did not all arrive.
void method_close(PluginResult* out, FileEntry* entry) {
    // A handle without an entry closes successfully. The slot stays occupied after a close, so the
    // attributes can still be read until the handle is dropped.
    if (entry != nullptr && !entry->close()) return answer_error(out, "write error");
    answer_value(out, abi::vm_none());
}

abi::PluginDescriptor build_io_descriptor() {
    // Static because the descriptor keeps a pointer to the array.
    static const abi::PluginAttr attrs[] = {
        {"PROTOCOL", hold_until_unload(abi::vm_str_from_text(kProtocolTag)).bits},
        {"VERSION", hold_until_unload(abi::vm_str_from_text(kIoVersion)).bits},
    };
    // The literals 2 and 6 are the lengths of attrs and kFunctionNames and must change together
    // with them.
    return abi::PluginDescriptor{
        abi::kPluginMagic, abi::kPluginAbiVersion, "io", kIoVersion, 2, attrs, 6, kFunctionNames,
        &io_call_function, &io_call_method, &io_get_attr, &io_drop_object,
    };
}

}  // namespace

const abi::PluginDescriptor* io_descriptor() {
    // A function-local static is built once, and concurrent first callers wait for it.
    static const abi::PluginDescriptor descriptor = build_io_descriptor();
    return &descriptor;
}

void io_call_function(PluginResult* out, const char* name, const uint64_t* args, uint64_t nargs) {
    // A null name becomes an empty one, which matches nothing and ends in the "unknown function"
    // answer.
    const std::string_view function(name == nullptr ? "" : name);
    const std::span<const Value> values = arguments(args, nargs);
    if (function == "input") return call_input(out, values);
    if (function == "open") return call_open(out, values);
    struct Console {
        std::string_view name;
        std::FILE* stream;
        std::string_view separator;
        std::string_view end;
    };
    // The four output functions differ only in these rows: for 1 and 2, print gives "1 2" and a
    // line feed, write gives "12".
    const Console consoles[] = {
        {"print", stdout, " ", "\n"},
        {"write", stdout, "", ""},
        {"writeln", stdout, "", "\n"},
        {"eprint", stderr, " ", "\n"},
    };
    for (const Console& console : consoles) {
        if (function != console.name) continue;
        write_values(console.stream, values, console.separator, console.end);
        return answer_value(out, abi::vm_none());
    }
    answer_error(out, "unknown function");
}

void io_call_method(PluginResult* out, uint64_t handle, const char* name, const uint64_t* args, uint64_t nargs) {
    const std::string_view method(name == nullptr ? "" : name);
    FileTable& table = thread_file_table();
    std::lock_guard guard(table.lock());
    // The pointer leads into the table's vector, which an insert may reallocate, so it must not be
    // used once the guard is gone. It may be null; the methods decide for themselves what that
    // means.
    FileEntry* entry = table.find(handle);
    if (method == "close") return method_close(out, entry);
    if (method == "write") return method_write(out, entry, arguments(args, nargs));
    if (method == "read") return method_read(out, entry);
    if (method == "readline") return method_readline(out, entry);
    answer_error(out, "unknown method");
}

void io_get_attr(PluginResult* out, uint64_t handle, const char* name) {
    const std::string_view attribute(name == nullptr ? "" : name);
    // The name is checked before the handle, so an unknown attribute gives the same error whatever
    // the handle.
    if (attribute != "closed" && attribute != "mode" && attribute != "name") return answer_error(out, "unknown attribute");
    FileTable& table = thread_file_table();
    std::lock_guard guard(table.lock());
    const FileEntry* entry = table.find(handle);
    if (entry == nullptr) return answer_error(out, "invalid file handle");
    if (attribute == "closed") return answer_value(out, abi::vm_bool(entry->state == FileState::Closed));
    answer_value(out, abi::vm_str_from_text(attribute == "mode" ? entry->mode : entry->path));
}

// After this the slot is free and a later open() may answer the same number, so the host must not
// use the handle again.
void io_drop_object(uint64_t handle) {
    FileTable& table = thread_file_table();
    std::lock_guard guard(table.lock());
    table.release(handle);
}

}  // namespace morvel::plugins::io
