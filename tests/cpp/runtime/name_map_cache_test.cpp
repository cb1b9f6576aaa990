// The VM name map's remembered positions: a cached look-up answers as a plain look-up does
// through every change of the map's shape, and never mistakes one map for another.
#include "runtime/name_map.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using morvel::values::Value;
using morvel::vm::NameCacheWord;
using morvel::vm::NameMap;

// What a cached look-up gave, as a comparable answer: the word, or none.
std::string answer(const Value* found) {
    return found == nullptr ? "absent" : std::to_string(found->as_int());
}

TEST(NameMapCache, cached_lookups_agree_with_plain_ones_through_every_change_of_shape) {
    const std::array<const char*, 6> names = {"a", "b", "total", "i", "len", "x"};
    NameMap map;
    std::array<NameCacheWord, 6> caches{};
    // A fixed pseudo-random walk over appends, removals, stores in place and clears.
    uint64_t state = 12345;
    auto next = [&state](uint64_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % bound;
    };
    for (int step = 0; step < 4000; ++step) {
        const size_t which = next(names.size());
        const char* name = names[which];
        switch (next(10)) {
            case 0:
            case 1:
            case 2:
                if (!map.contains(name)) map.append(name, Value::small_int(step));
                break;
            case 3:
            case 4:
                (void)map.remove(name);
                break;
            case 5:
                if (next(8) == 0) map.clear();
                break;
            default:
                // A store in place through the cache, as the scope instructions make it.
                if (Value* held = map.find_cached(name, caches[which])) *held = Value::small_int(-step);
                break;
        }
        for (size_t k = 0; k < names.size(); ++k) {
            ASSERT_EQ(answer(map.find_cached(names[k], caches[k])), answer(map.find(names[k])))
                << "step " << step << ", name " << names[k];
        }
    }
}

TEST(NameMapCache, a_word_remembered_in_one_map_is_not_trusted_in_another) {
    NameMap first;
    NameMap second;
    first.append("pad", Value::small_int(0));
    first.append("v", Value::small_int(1));
    second.append("v", Value::small_int(2));
    second.append("w", Value::small_int(3));
    NameCacheWord cache{};
    EXPECT_EQ(answer(first.find_cached("v", cache)), "1");
    EXPECT_EQ(answer(second.find_cached("v", cache)), "2") << "same shape history, other map";
    EXPECT_EQ(answer(first.find_cached("v", cache)), "1");
    NameCacheWord missing{};
    EXPECT_EQ(first.find_cached("w", missing), nullptr);
    EXPECT_EQ(answer(second.find_cached("w", missing)), "3") << "an absence is remembered per map";

    // A copy starts a version of its own, so each map keeps its own answers after either changes.
    NameMap copy = first;
    EXPECT_NE(copy.version(), first.version());
    NameCacheWord shared{};
    EXPECT_EQ(answer(first.find_cached("v", shared)), "1");
    (void)copy.remove("pad");
    EXPECT_EQ(answer(copy.find_cached("v", shared)), "1");
    *copy.find("v") = Value::small_int(9);
    EXPECT_EQ(answer(first.find_cached("v", shared)), "1");
    EXPECT_EQ(answer(copy.find_cached("v", shared)), "9");
}

// Maps of the same names in the same order may share a version (closures made at one site): a
// word remembered in one then proves each name's place, and its absence, in the other, and each
// map's own word is read; the first change of shape of either parts them again.
TEST(NameMapCache, maps_of_the_same_names_sharing_a_version_answer_alike_until_one_changes_shape) {
    NameMap first;
    first.append("i", Value::small_int(1));
    first.append("k", Value::small_int(2));
    NameMap second;
    second.append("i", Value::small_int(10));
    second.append("k", Value::small_int(20));
    second.share_version(first.version());
    NameCacheWord at_k{};
    NameCacheWord absent{};
    EXPECT_EQ(answer(first.find_cached("k", at_k)), "2");
    EXPECT_EQ(first.find_cached("len", absent), nullptr);
    EXPECT_EQ(second.cached_position(at_k), 1u) << "proved without a look-up";
    EXPECT_EQ(second.cached_position(absent), morvel::vm::kNameAbsent);
    EXPECT_EQ(answer(second.find_cached("k", at_k)), "20");

    second.append("len", Value::small_int(30));
    EXPECT_NE(second.version(), first.version());
    EXPECT_EQ(second.cached_position(absent), morvel::vm::kNameStale);
    EXPECT_EQ(answer(second.find_cached("len", absent)), "30");
    EXPECT_EQ(first.cached_position(absent), morvel::vm::kNameStale) << "the word now names the other map";
    EXPECT_EQ(first.find_cached("len", absent), nullptr);
    (void)first.remove("i");
    EXPECT_EQ(first.cached_position(at_k), morvel::vm::kNameStale);
    EXPECT_EQ(answer(first.find_cached("k", at_k)), "2");
}

// Maps made again and again at one site, each taking the site's version when it holds the same
// names in the same order as the map the site remembered (as MakeFunction does), then changed at
// random: one set of cache words, read through every map in turn, agrees with plain look-ups.
TEST(NameMapCache, maps_made_at_one_site_share_versions_only_while_their_names_agree) {
    const std::array<const char*, 5> names = {"i", "len", "w", "n", "x"};
    std::array<NameCacheWord, 5> caches{};
    std::vector<NameMap> maps(6);
    std::vector<std::string> remembered;
    uint64_t remembered_version = 0;
    uint64_t state = 777;
    auto next = [&state](uint64_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % bound;
    };
    for (int step = 0; step < 6000; ++step) {
        NameMap& map = maps[next(maps.size())];
        const size_t which = next(names.size());
        switch (next(8)) {
            case 0:
            case 1: {
                // Made anew: a subset of the names, in the site's order.
                NameMap made;
                std::vector<std::string> captured;
                for (const char* name : names) {
                    if (next(3) == 0) continue;
                    made.append(name, Value::small_int(step));
                    captured.emplace_back(name);
                }
                if (remembered_version != 0 && captured == remembered) {
                    made.share_version(remembered_version);
                } else {
                    remembered = captured;
                    remembered_version = made.version();
                }
                map = NameMap();
                map.swap(made);
                break;
            }
            case 2:
                if (!map.contains(names[which])) map.append(names[which], Value::small_int(step));
                break;
            case 3:
                (void)map.remove(names[which]);
                break;
            default:
                if (Value* held = map.find_cached(names[which], caches[which])) *held = Value::small_int(-step);
                break;
        }
        for (const NameMap& reader : maps) {
            for (size_t k = 0; k < names.size(); ++k) {
                ASSERT_EQ(answer(reader.find_cached(names[k], caches[k])), answer(reader.find(names[k])))
                    << "step " << step << ", name " << names[k];
            }
        }
    }
}

TEST(NameMapCache, every_change_of_shape_gives_a_new_version_and_a_store_in_place_none) {
    NameMap map;
    std::vector<uint64_t> seen{map.version()};
    map.append("a", Value::small_int(1));
    seen.push_back(map.version());
    NameCacheWord cache{};
    map.append_cached("b", Value::small_int(2), cache);
    seen.push_back(map.version());
    EXPECT_EQ(answer(map.find_cached("b", cache)), "2") << "append_cached remembers the new entry";
    *map.find("a") = Value::small_int(5);
    EXPECT_EQ(map.version(), seen.back()) << "a store in place keeps the shape";
    (void)map.remove("a");
    seen.push_back(map.version());
    EXPECT_EQ(answer(map.find_cached("b", cache)), "2") << "the moved entry is found again";
    (void)map.remove("never there");
    EXPECT_EQ(map.version(), seen.back()) << "removing nothing changes nothing";
    map.clear();
    seen.push_back(map.version());
    EXPECT_EQ(map.find_cached("b", cache), nullptr);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_NE(seen[i], 0u);
        for (size_t k = i + 1; k < seen.size(); ++k) EXPECT_NE(seen[i], seen[k]) << i << " and " << k;
    }
}

TEST(NameMapCache, a_swap_moves_each_version_with_its_entries) {
    // A callback machine runs on its caller's map for the call and gives it back: the positions
    // the caller's code remembered stay proved in whichever map holds those entries, and the
    // other map's remembered answers are not trusted for them.
    NameMap caller;
    NameMap machine;
    caller.append("pad", Value::small_int(0));
    caller.append("op", Value::small_int(1));
    machine.append("op", Value::small_int(7));
    NameCacheWord word{};
    NameCacheWord absent{};
    EXPECT_EQ(answer(caller.find_cached("op", word)), "1");
    EXPECT_EQ(caller.find_cached("gone", absent), nullptr);
    const uint64_t caller_version = caller.version();
    const uint64_t machine_version = machine.version();

    machine.swap(caller);
    EXPECT_EQ(machine.version(), caller_version);
    EXPECT_EQ(caller.version(), machine_version);
    EXPECT_EQ(answer(caller.find_cached("op", word)), "7") << "the word is re-proved against the other entries";
    EXPECT_EQ(answer(machine.find_cached("op", word)), "1");
    *machine.find_cached("op", word) = Value::small_int(2);
    EXPECT_EQ(machine.find_cached("gone", absent), nullptr);
    machine.append("new", Value::small_int(3));
    EXPECT_NE(machine.version(), caller_version) << "a change of shape while swapped is a new version";

    caller.swap(machine);
    EXPECT_EQ(answer(caller.find("op")), "2") << "the store made while swapped comes back";
    EXPECT_EQ(answer(caller.find("new")), "3");
    EXPECT_EQ(answer(machine.find("op")), "7");
    EXPECT_EQ(answer(caller.find_cached("op", word)), "2");
    EXPECT_EQ(caller.find_cached("gone", absent), nullptr);
    NameCacheWord added{};
    EXPECT_EQ(answer(caller.find_cached("new", added)), "3");
    EXPECT_EQ(answer(machine.find_cached("new", added)), "absent") << "the machine's map never had it";
}

}  // namespace
