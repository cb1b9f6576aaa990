// A closure record's lookups answered from cache words alone: whenever the words give an answer
// it is the one the full lookup gives, through bindings of the block's group (new names and
// rebinding in place), captures, writes through the closure and the member leaving its group;
// and once the full lookup has filled the words, they answer without it unless a write through
// the closure may hide a group binding.
#include "runtime/name_map.h"
#include "runtime/native_closure_scope.h"
#include "runtime/sibling_group.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace {

using morvel::values::Value;
using morvel::vm::NameCacheWord;
using morvel::vm::NameMap;
using morvel::vm::NativeClosureScope;
using morvel::vm::SiblingGroup;
using Cached = NativeClosureScope::Cached;

std::string shown(std::optional<Value> word) {
    if (!word) return "absent";
    if (word->is_int()) return "int " + std::to_string(word->as_int());
    if (word->is_function()) return "function " + std::to_string(word->index());
    return "other";
}

TEST(ClosureCacheAnswers, words_answer_as_the_full_lookup_through_a_random_walk) {
    // "self" is the member's own name; "blank" is a name no walk binds.
    const std::array<const char*, 6> names = {"f", "g", "x", "self", "helper", "blank"};
    for (uint64_t seed : {1u, 7u, 2024u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        auto group = std::make_shared<SiblingGroup>();
        auto member = std::make_shared<NativeClosureScope>(nullptr, std::make_shared<morvel::values::StructRegistry>());
        member->capture("x", Value::small_int(1));
        member->capture("g", Value::small_int(2));
        group->bind("self", Value::function(90));
        member->join(group, group->now(), "self");
        std::array<NameCacheWord, names.size()> own{};
        std::array<NameCacheWord, names.size()> siblings{};
        bool written_through = false;  // a write through the closure may hide a group binding
        uint64_t state = seed;
        auto next = [&state](uint64_t bound) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            return (state >> 33) % bound;
        };
        int served = 0;
        for (int step = 0; step < 3000; ++step) {
            const char* name = names[next(names.size() - 1)];
            switch (next(12)) {
                case 0:
                case 1:
                case 2:
                case 3:
                    group->bind(name, Value::function(static_cast<uint32_t>(step)));  // new or in place
                    break;
                case 4:
                    member->capture(name, next(4) == 0 ? Value::nil() : Value::small_int(step));
                    break;
                case 5:
                    if (member->resolve(name, Value::small_int(-step)).ok() && member->siblings())
                        written_through = true;
                    break;
                case 6:
                    if (next(20) == 0) member->leave_siblings();
                    break;
                default:
                    break;  // reads only
            }
            for (size_t k = 0; k < names.size(); ++k) {
                SCOPED_TRACE(std::string("step ") + std::to_string(step) + ", name " + names[k]);
                const std::optional<Value> plain = member->find_own(names[k]);
                const Value* found = nullptr;
                const Cached before = member->own_or_sibling_from_cache(names[k], own[k], siblings[k], found);
                if (before == Cached::Found) {
                    ASSERT_EQ(shown(*found), shown(plain));
                } else if (before == Cached::Absent) {
                    ASSERT_EQ(shown(std::nullopt), shown(plain));
                }
                ASSERT_EQ(shown(member->find_own_or_sibling_cached(names[k], own[k], siblings[k])), shown(plain));
                found = nullptr;
                const Cached after = member->own_or_sibling_from_cache(names[k], own[k], siblings[k], found);
                if (!written_through) {
                    ASSERT_NE(after, Cached::Unknown) << "the words were just filled";
                }
                if (after == Cached::Unknown) continue;
                ++served;
                ASSERT_EQ(shown(after == Cached::Found ? std::optional<Value>(*found) : std::nullopt), shown(plain));
            }
        }
        EXPECT_GT(served, 0);
    }
}

TEST(ClosureCacheAnswers, a_rebinding_in_place_is_read_through_the_same_word) {
    auto group = std::make_shared<SiblingGroup>();
    auto member = std::make_shared<NativeClosureScope>(nullptr, std::make_shared<morvel::values::StructRegistry>());
    member->capture("helper", Value::small_int(5));  // the snapshot the group's binding hides
    member->join(group, group->now(), "user");
    NameCacheWord own{};
    NameCacheWord siblings{};
    const Value* found = nullptr;
    EXPECT_EQ(shown(member->find_own_or_sibling_cached("helper", own, siblings)), "int 5");
    ASSERT_EQ(member->own_or_sibling_from_cache("helper", own, siblings, found), Cached::Found);
    EXPECT_EQ(shown(*found), "int 5");
    // The group's first binding of the name changes its shape: the word is stale, not wrong.
    group->bind("helper", Value::function(1));
    EXPECT_NE(member->own_or_sibling_from_cache("helper", own, siblings, found), Cached::Found);
    EXPECT_EQ(shown(member->find_own_or_sibling_cached("helper", own, siblings)), "function 1");
    // Bound again in place: the same word, the new binding.
    group->bind("helper", Value::function(2));
    ASSERT_EQ(member->own_or_sibling_from_cache("helper", own, siblings, found), Cached::Found);
    EXPECT_EQ(shown(*found), "function 2");
    // A write through the closure wins over that binding; the words leave it to the full lookup.
    ASSERT_TRUE(member->resolve("helper", Value::small_int(7)).ok());
    EXPECT_EQ(member->own_or_sibling_from_cache("helper", own, siblings, found), Cached::Unknown);
    EXPECT_EQ(shown(member->find_own_or_sibling_cached("helper", own, siblings)), "int 7");
}

TEST(ClosureCacheAnswers, cached_positions_are_proved_or_stale_never_wrong) {
    NameMap map;
    NameCacheWord word{};
    EXPECT_EQ(map.cached_position(word), morvel::vm::kNameStale) << "a zeroed word knows nothing";
    EXPECT_EQ(map.find_cached("a", word), nullptr);
    EXPECT_EQ(map.cached_position(word), morvel::vm::kNameAbsent) << "an absence is remembered";
    map.append("b", Value::small_int(1));
    EXPECT_EQ(map.cached_position(word), morvel::vm::kNameStale) << "a new name makes it stale";
    map.append("a", Value::small_int(2));
    ASSERT_NE(map.find_cached("a", word), nullptr);
    EXPECT_EQ(map.cached_position(word), 1u);
    *map.find("a") = Value::small_int(3);
    EXPECT_EQ(map.cached_position(word), 1u) << "a store in place keeps the position";
    (void)map.remove("b");
    EXPECT_EQ(map.cached_position(word), morvel::vm::kNameStale) << "a removal moves entries";
    NameMap other = map;
    EXPECT_EQ(other.cached_position(word), morvel::vm::kNameStale) << "a copy is another map";
}

}  // namespace
