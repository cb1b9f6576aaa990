// A set of names that can be probed with string views.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace morvel::types {

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
};

using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

}  // namespace morvel::types
