// Hostile calls into both plugins: every entry point with argument words of every kind, text
// holding NUL bytes and malformed UTF-8, and handles near and far. Each call must answer with
// success or a plain error carrying a message, never crash.
#include <unistd.h>

#include <cstdio>
#include <random>

#include "abi/boxed.h"
#include "abi/collections.h"
#include "plugin_test_support.h"
#include "plugins/io/io_plugin.h"
#include "plugins/sys/sys_plugin.h"

namespace {

using namespace morvel::abi;
using namespace morvel::plugins;
using plugin_test::TempDir;
using plugin_test::Words;

// Joins zero to four fragments, so the text may be empty, a valid mode, a relative path or broken
// UTF-8, and often a mixture of these.
std::string random_bytes(std::mt19937& rng) {
    static const char* const fragments[] = {"r", "w", "a", "rw", "", "\0", "\xFF", "\xC3", "..", "x", "\n", "\xE2\x82\xAC"};
    std::string text;
    const int count = static_cast<int>(rng() % 5);
    for (int i = 0; i < count; ++i) {
        const char* fragment = fragments[rng() % std::size(fragments)];
        // A std::string built from a plain pointer stops at the first NUL, which would turn that
        // fragment into empty text. It is therefore added as one explicit character.
        text += fragment == fragments[5] ? std::string(1, '\0') : std::string(fragment);
    }
    return text;
}

// Strings get two of the twelve outcomes, since names, modes and contents are all text. The small
// integers run from -1000 to 999, and the default branch is left with outcome 11, an empty dict.
Value random_word(Words& w, std::mt19937& rng) {
    switch (rng() % 12) {
        case 0: return vm_small_int(static_cast<int64_t>(rng() % 2000) - 1000);
        case 1: return vm_float(static_cast<double>(rng()) / 7.0);
        case 2: return vm_none();
        case 3: return vm_bool(rng() % 2 == 0);
        case 4:
        case 5: return w.str(random_bytes(rng));
        // Enum and struct words carry an arbitrary 32-bit number, chosen without asking whether
        // anything is registered under it.
        case 6: return vm_enum_symbol(static_cast<uint32_t>(rng()));
        case 7: return vm_struct_word(static_cast<uint32_t>(rng()));
        case 8: {
            const uint8_t raw[] = {0x00, 0xFF, 0x41};
            return w.keep(vm_bytes_from(raw));
        }
        case 9: return w.keep(vm_list_from(std::vector<Value>{vm_small_int(1), vm_str_from_text(random_bytes(rng))}));
        case 10: return w.keep(vm_complex(1.0, -1.0));
        default: return w.keep(vm_dict_new());
    }
}

// Checks the form of an answer whatever the call was: success has no message, an exit has one, and
// any other failure has status 1, value 0 and a text that is not empty. The ASSERT lines leave
// only this helper, so the calling test goes on with its next round.
void expect_sound(const PluginResult& result) {
    if (result.status == 0) {
        EXPECT_EQ(result.message, nullptr);
        // A plain result is a value the caller must drop. With the handle flag set the number is a
        // slot in the file table, not a value word, so it must not be dropped as one.
        if ((result.flags & kPluginResultHandleFlag) == 0) vm_drop(Value{result.value});
        return;
    }
    if (result.status == kPluginExitStatus) {
        ASSERT_NE(result.message, nullptr);
        return;
    }
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(result.value, 0u);
    // This must stop the helper on null, because the next line builds a string_view from the
    // pointer.
    ASSERT_NE(result.message, nullptr);
    EXPECT_GT(std::string_view(result.message).size(), 0u);
}

TEST(PluginArgumentFuzz, EveryEntryPointAnswersEveryArgumentShape) {
    TempDir dir;
    // Paths the calls make land in the temporary directory; input meets an empty stdin.
    const std::string previous = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    std::FILE* saved_stdin = stdin;
    stdin = std::fopen("/dev/null", "r");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();

    // The fixed seed makes each run draw the same sequence, so a failing round can be repeated.
    // Adding or removing a draw changes everything after it.
    std::mt19937 rng(20261216);
    const char* functions[] = {"print", "write", "writeln", "eprint", "input", "open", "", "opem", "print\xFF"};
    const char* methods[] = {"close", "write", "read", "readline", "flush", ""};
    const char* attrs[] = {"closed", "mode", "name", "", "fd"};
    // Handles stay in this list even after a later round closes or drops them, so method calls
    // also meet closed files and released slots.
    std::vector<uint64_t> handles;
    for (int round = 0; round < 3000; ++round) {
        Words w;
        std::vector<uint64_t> args;
        const int nargs = static_cast<int>(rng() % 4);
        for (int i = 0; i < nargs; ++i) args.push_back(random_word(w, rng).bits);
        // A call without arguments passes a null pointer with count 0, a pair the entry points
        // must accept.
        const uint64_t* data = args.empty() ? nullptr : args.data();
        PluginResult out{};
        switch (rng() % 5) {
            case 0:
            case 1: {
                io::io_call_function(&out, functions[rng() % std::size(functions)], data, args.size());
                expect_sound(out);
                if (out.status == 0 && (out.flags & kPluginResultHandleFlag) != 0) handles.push_back(out.value);
                break;
            }
            case 2: {
                // Two times in three this picks a handle that an open really returned; otherwise,
                // or while none exists, it takes any number from 0 to 63.
                const uint64_t handle = handles.empty() || rng() % 3 == 0 ? rng() % 64 : handles[rng() % handles.size()];
                io::io_call_method(&out, handle, methods[rng() % std::size(methods)], data, args.size());
                expect_sound(out);
                break;
            }
            case 3: {
                // One time in four the handle is among the three largest 64-bit values, where
                // careless index arithmetic would wrap round.
                const uint64_t handle = rng() % 4 == 0 ? ~uint64_t{0} - rng() % 3 : rng() % 64;
                io::io_get_attr(&out, handle, attrs[rng() % std::size(attrs)]);
                expect_sound(out);
                // Dropping at random, about one time in eight, frees slots that earlier opens
                // still have in the list.
                if (rng() % 8 == 0) io::io_drop_object(handle);
                break;
            }
            default: {
                sys::sys_call_function(&out, rng() % 2 == 0 ? "exit" : "exit\xC3", data, args.size());
                expect_sound(out);
            }
        }
    }
    // The same number can be in the list twice because released slots are reused; releasing it
    // again has no effect.
    for (uint64_t handle : handles) io::io_drop_object(handle);

    // Ends both captures and discards the text; only the form of the answers matters here.
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    std::fclose(stdin);
    stdin = saved_stdin;
    // Steps back out of the temporary directory while dir is still in scope.
    std::filesystem::current_path(previous);
}

}  // namespace
