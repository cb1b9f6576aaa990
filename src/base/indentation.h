// The indentation of the nested text dumps (syntax trees, the JSON forms of IR): two spaces a
// level, but no more than kMaxIndentLevels levels. Deeper lines stay at that column, so a dump
// stays linear in the size of its tree however deep the tree nests, instead of quadratic.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace morvel {

inline constexpr size_t kMaxIndentLevels = 32;

inline void append_indentation(std::string& out, size_t level) {
    out.append(2 * std::min(level, kMaxIndentLevels), ' ');
}

}  // namespace morvel
