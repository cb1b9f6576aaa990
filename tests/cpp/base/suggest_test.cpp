/*
 * Checks near-name suggestions in stages: byte-wise edit distance, ranking and filtering of
 * candidates, the hint text, and then the whole chain through did_you_mean. The expected results
 * fit a similarity of one minus the distance divided by the longer length, kept when it reaches
 * the threshold. Distance and ranking cases sit in tables, where a failing row is named by its
 * trace. The tests share no state, so they can run in any order.
 */
#include "base/suggest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using morvel::suggest::collect_suggestions;
using morvel::suggest::did_you_mean;
using morvel::suggest::format_did_you_mean;
using morvel::suggest::kMaxSuggestions;
using morvel::suggest::kSuggestionThreshold;
using morvel::suggest::levenshtein_distance;
using Names = std::vector<std::string>;
using Views = std::vector<std::string_view>;

struct DistanceCase {
    std::string_view a, b;
    size_t distance;
};

TEST(LevenshteinDistance, CountsByteEdits) {
    const DistanceCase cases[] = {
        {"flaw", "lawn", 2},
        {"kitten", "sitting", 3},
        {"same", "same", 0},
        {"", "", 0},
        {"", "abc", 3},
        {"abcd", "", 4},
        {"abc", "ABC", 3},       // no case folding
        {"\xC3\xA9", "e", 2},    // a two-byte UTF-8 letter: substitution plus insertion
        {"ab", "ba", 2},         // no transpositions
        {"color", "colr", 1},
        {"sunday", "saturday", 3},
    };
    for (const DistanceCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        EXPECT_EQ(levenshtein_distance(c.a, c.b), c.distance);
        // The distance is symmetric, so each row is checked in both directions; with an empty
        // string that covers pure insertion and pure deletion.
        EXPECT_EQ(levenshtein_distance(c.b, c.a), c.distance);
    }
}

struct RankingCase {
    const char* label;
    std::string_view name;
    Views candidates;
    size_t max_count;
    Names expected;
};

TEST(CollectSuggestions, RanksAndFiltersCandidates) {
    const RankingCase cases[] = {
        {"skips empty and underscore names", "colr", {"color", "_colr", "", "cool"}, 1, {"color"}},
        {"below threshold is dropped", "colr", {"cool"}, 1, {}},
        // distance 2 between names of length 5: similarity exactly 0.6 is kept
        {"threshold is inclusive", "abcde", {"abxye"}, 1, {"abxye"}},
        {"just below threshold", "abcde", {"axyze"}, 1, {}},
        {"ties come out in byte order", "cat", {"cut", "bat", "car"}, 3, {"bat", "car", "cut"}},
        {"a tie with max one takes the smaller name", "cat", {"cut", "bat"}, 1, {"bat"}},
        {"higher similarity first", "valu", {"valve", "values", "value"}, 3,
         {"value", "values", "valve"}},
        // The name itself is what was written: the next candidate is offered, or nothing.
        {"the name itself is never offered", "value", {"value", "values"}, 2, {"values"}},
        {"the name alone gives nothing", "while", {"while"}, 1, {}},
        {"prefix sorts first among equals", "abcd", {"abcde", "abcd_"}, 2, {"abcd_", "abcde"}},
        {"bytes compare unsigned", "abc", {"ab\xC3", "abZ"}, 2, {"abZ", "ab\xC3"}},
        {"an empty name never matches", "", {"a", "b"}, 1, {}},
        {"max zero gives nothing", "colr", {"color"}, 0, {}},
        {"duplicates are kept", "colr", {"color", "color"}, 2, {"color", "color"}},
        {"no candidates", "x", {}, 1, {}},
    };
    for (const RankingCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(collect_suggestions(c.name, c.candidates, c.max_count, kSuggestionThreshold),
                  c.expected);
    }
}

TEST(CollectSuggestions, AcceptsOwnedCandidatesAndOtherThresholds) {
    const Names owned = {"alpha", "alpah", "beta"};
    // alpha is one edit from alphx (0.8) and alpah two (0.6), so raising the threshold to 0.8
    // drops the second.
    EXPECT_EQ(collect_suggestions("alphx", owned, 5, 0.6), (Names{"alpha", "alpah"}));
    EXPECT_EQ(collect_suggestions("alphx", owned, 5, 0.8), (Names{"alpha"}));
    // At threshold zero even beta stays: five edits over five bytes give exactly 0.0, and the
    // bound is inclusive.
    EXPECT_EQ(collect_suggestions("alphx", owned, 5, 0.0), (Names{"alpha", "alpah", "beta"}));
    EXPECT_EQ(collect_suggestions("alpha", owned, 5, 0.0), (Names{"alpah", "beta"}));
}

TEST(FormatDidYouMean, BuildsTheHintTexts) {
    EXPECT_EQ(format_did_you_mean(Names{}), std::nullopt);
    EXPECT_EQ(format_did_you_mean(Names{"color"}), "Did you mean 'color'?");
    EXPECT_EQ(format_did_you_mean(Names{"a", "b"}), "Did you mean one of: 'a', 'b'?");
    EXPECT_EQ(format_did_you_mean(Names{"x", "y", "z"}), "Did you mean one of: 'x', 'y', 'z'?");
}

TEST(DidYouMean, UsesTheEngineThresholdAndOneResult) {
    EXPECT_EQ(kSuggestionThreshold, 0.6);
    EXPECT_EQ(kMaxSuggestions, 1u);
    const Views names = {"color", "_colr", "", "cool"};
    EXPECT_EQ(did_you_mean("colr", names), "Did you mean 'color'?");
    EXPECT_EQ(did_you_mean("zzzz", names), std::nullopt);
    // cool is two edits from color over five bytes, which lands exactly on 0.6, whereas against
    // colr above it scores 1 - 2/4 = 0.5 and is dropped.
    EXPECT_EQ(did_you_mean("color", names), "Did you mean 'cool'?");  // never 'color' itself
}

}  // namespace
