// The host's Python prelude as the build embeds it: each text is its file under src/host/prelude/
// byte for byte, and ends in the NUL that lets it be compiled as a C string.
#include "host/prelude_sources.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

std::filesystem::path prelude_dir() {
    return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "src" / "host" / "prelude";
}

struct Prelude {
    const char* file;
    std::string_view (*text)();
};

constexpr Prelude kPreludes[] = {
    {"fold.py", morvel::hosts::fold_prelude_source},
    {"spread.py", morvel::hosts::spread_prelude_source},
    {"loader_factory.py", morvel::hosts::loader_factory_prelude_source},
};

TEST(PreludeSources, each_embedded_text_is_its_file_and_a_c_string) {
    for (const Prelude& prelude : kPreludes) {
        std::ifstream in(prelude_dir() / prelude.file, std::ios::binary);
        ASSERT_TRUE(in) << prelude.file << " not readable";
        std::ostringstream file;
        file << in.rdbuf();
        const std::string_view text = prelude.text();
        EXPECT_EQ(text, file.str()) << prelude.file;
        // The host compiles the text through data(): a missing NUL would read past the end.
        ASSERT_FALSE(text.empty()) << prelude.file;
        EXPECT_EQ(text.data()[text.size()], '\0') << prelude.file;
        EXPECT_EQ(text.find('\0'), std::string_view::npos) << prelude.file << " would be cut at a NUL";
    }
}

}  // namespace
