// Name suggestions.
#include "base/suggest.h"

#include <algorithm>
#include <utility>

namespace morvel::suggest {

// Fills the table row by row: after row i, the finished row holds at j the distance between the
// first i bytes of a and the first j bytes of b. Time grows with the product of the lengths,
// memory with b alone.
size_t levenshtein_distance(std::string_view a, std::string_view b) {
    if (a.empty()) return b.size();
    if (b.empty()) return a.size();
    // Two rows of the (|a| + 1) x (|b| + 1) table are enough: each row needs only the one above.
    std::vector<size_t> previous(b.size() + 1);
    std::vector<size_t> current(b.size() + 1);
    // Row 0: reaching j bytes from an empty prefix takes j insertions.
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            size_t deletion = previous[j] + 1;
            size_t insertion = current[j - 1] + 1;
            current[j] = std::min({substitution, deletion, insertion});
        }
        // The finished row becomes the one above. The other is reused without clearing, because
        // the next pass overwrites each of its cells. After the last swap the answer is therefore
        // in previous, not current.
        std::swap(previous, current);
    }
    return previous[b.size()];
}

namespace {

// Shared body of both collect_suggestions overloads. The kept entries are views into the
// candidates' text, which must stay alive until the chosen names are copied into strings at the
// end.
template <class Text>
std::vector<std::string> collect(std::string_view name, std::span<const Text> candidates,
                                 size_t max_count, double threshold) {
    struct Kept {
        double similarity;
        std::string_view name;
    };
    std::vector<Kept> kept;
    for (const Text& text : candidates) {
        std::string_view candidate(text);
        // The name itself is what was written: offering it back helps nobody.
        if (candidate.empty() || candidate.front() == '_' || candidate == name) continue;
        // The candidate is not empty, so the longer length is never 0.
        double longer = static_cast<double>(std::max(name.size(), candidate.size()));
        // The distance never exceeds the longer length, so the similarity stays between 0 and 1.
        // For "lenght" against "length" the distance is 2, giving 1 - 2/6, about 0.67, which
        // passes a threshold of 0.6.
        double similarity =
            1.0 - static_cast<double>(levenshtein_distance(name, candidate)) / longer;
        if (similarity >= threshold) kept.push_back({similarity, candidate});
    }
    // string_view compares bytes as unsigned char, so the order is plain byte order and a
    // prefix sorts before the longer name.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& x, const Kept& y) {
        // Exact inequality keeps this a strict weak ordering, as the sort requires; comparing with
        // a tolerance would break that.
        if (x.similarity != y.similarity) return x.similarity > y.similarity;
        return x.name < y.name;
    });
    std::vector<std::string> chosen;
    // The cut comes after sorting, so the best matches survive it.
    size_t count = std::min(max_count, kept.size());
    chosen.reserve(count);
    for (size_t i = 0; i < count; ++i) chosen.emplace_back(kept[i].name);
    return chosen;
}

}  // namespace

std::vector<std::string> collect_suggestions(std::string_view name,
                                             std::span<const std::string_view> candidates,
                                             size_t max_count, double threshold) {
    return collect(name, candidates, max_count, threshold);
}

std::vector<std::string> collect_suggestions(std::string_view name,
                                             std::span<const std::string> candidates,
                                             size_t max_count, double threshold) {
    return collect(name, candidates, max_count, threshold);
}

std::optional<std::string> format_did_you_mean(std::span<const std::string> names) {
    if (names.empty()) return std::nullopt;
    if (names.size() == 1) return "Did you mean '" + names.front() + "'?";
    std::string listed;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) listed += ", ";
        listed += "'" + names[i] + "'";
    }
    return "Did you mean one of: " + listed + "?";
}

// With kMaxSuggestions at 1, the result is either no hint or the single-name wording; the list
// form needs a larger count.
std::optional<std::string> did_you_mean(std::string_view name,
                                        std::span<const std::string_view> candidates) {
    return format_did_you_mean(
        collect_suggestions(name, candidates, kMaxSuggestions, kSuggestionThreshold));
}

}  // namespace morvel::suggest
