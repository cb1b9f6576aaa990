// The build's text embedding (morvel_embed_text): the fixtures of embedded_text/ are embedded into
// this binary and must come back byte for byte, whatever bytes they hold and however long they are.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace embed_test {
std::string_view all_byte_values();
std::string_view empty();
std::string_view quotes_and_crlf();
}  // namespace embed_test

namespace {

std::string read_fixture(const char* name) {
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "embedded_text" / name, std::ios::binary);
    EXPECT_TRUE(in) << name << " not readable";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Fixture {
    const char* file;
    std::string_view (*text)();
    std::size_t size;
};

// Sizes are written here so a fixture damaged on its way (line endings converted, a final newline
// added) fails instead of being compared with an equally damaged copy.
constexpr Fixture kFixtures[] = {
    {"all_byte_values.bin", embed_test::all_byte_values, 256},
    {"empty.txt", embed_test::empty, 0},
    {"quotes_and_crlf.txt", embed_test::quotes_and_crlf, 39},
};

TEST(EmbeddedText, fixtures_come_back_byte_for_byte_with_a_terminator) {
    for (const Fixture& fixture : kFixtures) {
        const std::string_view text = fixture.text();
        EXPECT_EQ(text.size(), fixture.size) << fixture.file;
        EXPECT_EQ(text, read_fixture(fixture.file)) << fixture.file;
        EXPECT_EQ(text.data()[text.size()], '\0') << fixture.file;
    }
}

TEST(EmbeddedText, every_byte_value_keeps_its_place) {
    // NUL, the high half (a signed char on this target) and CR LF are where a text-based
    // embedding would go wrong.
    const std::string_view text = embed_test::all_byte_values();
    ASSERT_EQ(text.size(), 256u);
    for (std::size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char>(text[i]), i) << "at offset " << i;
    }
}

TEST(EmbeddedText, quotes_delimiters_and_crlf_survive) {
    EXPECT_EQ(embed_test::quotes_and_crlf(), std::string_view("R\"x(raw)x\" \\\r\n/* no comment */\t\"quoted\""));
}

}  // namespace
