// Deterministic fuzzing of the default-form JSON reader with mutated documents of every IR kind.
// A read may fail, but only with an error value that carries a message; whatever it accepts
// must write again and read back as an equal tree.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ir/ir_json_default.h"
#include "ir/ir_json_reader.h"
#include "ir_samples.h"
#include "ir_test_helpers.h"

namespace {

using namespace morvel::ir;
using namespace irt;

// Fragments that steer mutations towards the reader's own branches: tokens, kind names,
// numbers at the edges of their ranges, escapes and bytes that are not UTF-8.
const std::vector<std::string_view> kFragments = {
    "\"", "{", "}", "[", "]", ",", ":", "null", "true", "false", "-", "0", "1e999", "-0.0", "\\u",
    "\\ud800", "\\u00e9", "\"None\"", "\"Op\"", "\"Int\"", "\"Dict\"", "\"opcode\"", "\"tail\"",
    "-9223372036854775809", "9223372036854775807", "18446744073709551616", "\xff", "\xc3", "\x01", " \n",
};

class TextFuzzer {
public:
    explicit TextFuzzer(uint64_t seed) : engine_(seed) {}

    size_t below(size_t n) { return static_cast<size_t>(engine_() % n); }

    std::string mutate(std::string text) {
        for (size_t edits = 1 + below(2); edits > 0; --edits) {
            const size_t at = below(text.size() + 1);
            switch (below(6)) {
            case 0:  // delete a byte
                if (!text.empty() && at < text.size()) text.erase(at, 1);
                break;
            case 1:  // insert a fragment
                text.insert(at, kFragments[below(kFragments.size())]);
                break;
            case 2:  // overwrite a byte with any byte
                if (at < text.size()) text[at] = static_cast<char>(engine_());
                break;
            case 3:  // truncate
                text.resize(at);
                break;
            case 4: {  // repeat a run: deep nesting, repeated members
                if (text.empty()) break;
                const size_t from = below(text.size());
                const std::string run = text.substr(from, 1 + below(12));
                for (size_t times = 1 + below(40); times > 0; --times) text.insert(at, run);
                break;
            }
            default: {  // swap two bytes
                if (text.size() < 2) break;
                std::swap(text[below(text.size())], text[below(text.size())]);
                break;
            }
            }
        }
        return text;
    }

private:
    std::mt19937_64 engine_;
};

TEST(JsonFuzz, MutatedDocumentsFailCleanlyOrReadBackEqual) {
    std::vector<std::string> seeds;
    for (const IrSample& sample : ir_samples()) {
        auto minified = write_ir_json(sample.tree);
        auto indented = write_ir_json_pretty(sample.tree);
        ASSERT_TRUE(minified.ok() && indented.ok()) << sample.name;
        seeds.push_back(minified.value());
        seeds.push_back(indented.value());
    }
    TextFuzzer fuzz(0x6D6F7276656C4A53);
    size_t accepted = 0;
    size_t refused = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::string text = fuzz.mutate(seeds[fuzz.below(seeds.size())]);
        auto read = read_ir_json(text);
        if (!read.ok()) {
            EXPECT_FALSE(read.error().message.empty()) << text;
            ++refused;
            continue;
        }
        ++accepted;
        auto written = write_ir_json(read.value());
        ASSERT_TRUE(written.ok()) << text;
        auto again = read_ir_json(written.value());
        // Only a float too large for a double writes as null, which does not read back.
        if (!again.ok()) {
            EXPECT_NE(written.value().find("null"), std::string::npos) << text;
            continue;
        }
        EXPECT_TRUE(IrEqual(again.value(), read.value())) << text;
    }
    // Both paths must be reached, or the test proves little.
    EXPECT_GT(accepted, 1000u);
    EXPECT_GT(refused, 10000u);
}

}  // namespace
