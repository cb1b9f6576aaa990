// "Did you mean" name suggestions: byte-wise edit distance, the choice of close candidates,
// and the hint text. Every caller in the engine uses kSuggestionThreshold and
// kMaxSuggestions.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::suggest {

inline constexpr double kSuggestionThreshold = 0.6;
inline constexpr size_t kMaxSuggestions = 1;

// Levenshtein distance over bytes (not characters), every edit costing 1, no case folding.
size_t levenshtein_distance(std::string_view a, std::string_view b);

// The candidates whose similarity 1 - distance / max(length) reaches `threshold`, best first,
// equal similarities in ascending byte order, at most `max_count`. Empty candidates, those
// beginning with "_" and the name itself are never suggested.
std::vector<std::string> collect_suggestions(std::string_view name,
                                             std::span<const std::string_view> candidates,
                                             size_t max_count, double threshold);
std::vector<std::string> collect_suggestions(std::string_view name,
                                             std::span<const std::string> candidates,
                                             size_t max_count, double threshold);

// "Did you mean 'x'?", "Did you mean one of: 'x', 'y'?", or none for no names.
std::optional<std::string> format_did_you_mean(std::span<const std::string> names);

// The hint for `name` among `candidates` with the engine's threshold and count, or none.
std::optional<std::string> did_you_mean(std::string_view name,
                                        std::span<const std::string_view> candidates);

}  // namespace morvel::suggest
