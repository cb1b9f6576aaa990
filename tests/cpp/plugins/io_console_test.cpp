// The io plugin's console functions: what each writes to the standard streams, and lines read
// from standard input.
#include <cstdio>

#include "plugin_test_support.h"
#include "plugins/io/console.h"
#include "plugins/io/io_plugin.h"

namespace {

using namespace morvel::abi;
using namespace morvel::plugins::io;
using plugin_test::message_of;
using plugin_test::Words;

TEST(IoConsole, WritingFunctionsJoinAndEndAsTheirNamesSay) {
    Words w;
    const std::vector<uint64_t> one_two{vm_small_int(1).bits, vm_small_int(2).bits};
    // Values that are not strings are written as their text: None, and 2.5 for the float.
    const std::vector<uint64_t> mixed{w.str("a").bits, vm_none().bits, vm_float(2.5).bits};
    struct Case {
        const char* function;
        std::vector<uint64_t> args;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"print", {}, "\n", ""},
        {"print", one_two, "1 2\n", ""},
        {"print", mixed, "a None 2.5\n", ""},
        {"write", {}, "", ""},
        {"write", one_two, "12", ""},
        {"writeln", one_two, "12\n", ""},
        {"writeln", {}, "\n", ""},
        {"eprint", mixed, "", "a None 2.5\n"},
        {"eprint", {}, "", "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        PluginResult result{};
        io_call_function(&result, c.function, c.args.data(), c.args.size());
        // Both captures end before the first check, since a failure reported while stdout is
        // captured would vanish into the captured text.
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result.status, 0u);
        // The console functions answer None, unlike a file's write method, which answers the
        // number of characters.
        EXPECT_EQ(result.value, vm_none().bits);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
    }
}

TEST(IoConsole, UnknownFunction) {
    // The null argument pointer is allowed because the count is 0.
    PluginResult result{};
    io_call_function(&result, "printf", nullptr, 0);
    EXPECT_EQ(result.status, 1u);
    EXPECT_EQ(message_of(result), "unknown function");
}

TEST(IoConsole, InputLines) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;  // then the end of input
    };
    // A line loses its "\n" or "\r\n", and a lone "\r" at the end of input goes as well. Text
    // without a line end still counts as a line, so "crlf\r\nnext" gives two. In "two\n\n" the
    // second line is empty, which must stay distinct from the end of input.
    const Case cases[] = {
        {"plain\n", {"plain"}},
        {"crlf\r\nnext", {"crlf", "next"}},
        {"last\r", {"last"}},
        {"two\n\n", {"two", ""}},
        {"", {}},
        {"sp\xC3\xA4t\n", {"sp\xC3\xA4t"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // The buffer is opened for reading only, so the const_cast leads to no write. Empty input
        // comes from /dev/null instead, as fmemopen may refuse a size of zero.
        std::FILE* in = fmemopen(const_cast<char*>(c.input.data()), c.input.size(), "r");
        if (c.input.empty()) in = fopen("/dev/null", "r");
        ASSERT_NE(in, nullptr);
        for (const std::string& line : c.lines) {
            auto read = read_input_line(in);
            ASSERT_TRUE(read.ok());
            EXPECT_EQ(read.value(), line);
        }
        // The end of input is an error and not an empty string; otherwise a caller could not tell
        // it from a blank line.
        auto end = read_input_line(in);
        ASSERT_FALSE(end.ok());
        EXPECT_STREQ(end.error(), "EOFError: end of input");
        std::fclose(in);
    }
    // The line is complete but not valid UTF-8, so the error must differ from the one for the end
    // of input.
    std::string bad = "\xFF\xFE\n";
    std::FILE* in = fmemopen(bad.data(), bad.size(), "r");
    auto read = read_input_line(in);
    ASSERT_FALSE(read.ok());
    EXPECT_STREQ(read.error(), "input error");
    std::fclose(in);
}

TEST(IoConsole, InputShowsItsPromptAndReadsStandardInput) {
    Words w;
    // The plugin reads the global stdin, so the test swaps the stream and must put it back before
    // it ends.
    std::FILE* saved = stdin;
    std::string text = "answer\r\n";
    stdin = fmemopen(text.data(), text.size(), "r");
    // Only the first argument is shown, with no line end after it; the second must leave no trace
    // in the output.
    const std::vector<uint64_t> prompt{w.str("name? ").bits, w.str("ignored").bits};
    testing::internal::CaptureStdout();
    PluginResult result{};
    io_call_function(&result, "input", prompt.data(), prompt.size());
    const std::string out = testing::internal::GetCapturedStdout();
    // The stream held a single line, so a second read reaches its end. The first answer must have
    // taken exactly that line, including its "\r\n".
    PluginResult end{};
    io_call_function(&end, "input", nullptr, 0);
    std::fclose(stdin);
    stdin = saved;
    EXPECT_EQ(out, "name? ");
    EXPECT_EQ(plugin_test::take_str(result), "answer");
    EXPECT_EQ(end.status, 1u);
    EXPECT_EQ(message_of(end), "EOFError: end of input");
}

}  // namespace
