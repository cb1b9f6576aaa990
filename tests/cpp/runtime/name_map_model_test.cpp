// The VM name map against a plain model of it: small maps are searched in order and larger ones
// through a hash index, and every look-up, position, removal and clear answers the same on both
// sides of that line, however often a map crosses it.
#include "runtime/name_map.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace {

using morvel::values::Value;
using morvel::vm::NameCacheWord;
using morvel::vm::NameMap;

// Checks every name of the pool: found exactly when the model holds it, with the model's word,
// at a position whose entry carries that name.
void expect_agrees(NameMap& map, const std::map<std::string, int64_t>& model, const std::vector<std::string>& pool,
                   int step) {
    ASSERT_EQ(map.size(), model.size()) << "step " << step;
    for (const std::string& name : pool) {
        const auto held = model.find(name);
        const Value* found = map.find(name);
        NameCacheWord cache{0};
        const Value* cached = map.find_cached(name, cache);
        if (held == model.end()) {
            EXPECT_EQ(found, nullptr) << name << " at step " << step;
            EXPECT_EQ(cached, nullptr) << name << " at step " << step;
            EXPECT_FALSE(map.contains(name));
            EXPECT_FALSE(map.position_of(name).has_value());
            continue;
        }
        ASSERT_NE(found, nullptr) << name << " at step " << step;
        EXPECT_EQ(found->as_int(), held->second) << name << " at step " << step;
        EXPECT_EQ(cached, found);
        auto position = map.position_of(name);
        ASSERT_TRUE(position.has_value());
        EXPECT_EQ(map.entries()[*position].name, name);
        uint32_t hint = 0;
        EXPECT_EQ(map.find_hinted(name, hint), found);
        EXPECT_EQ(hint, *position + 1);
    }
}

TEST(NameMapModel, small_and_indexed_maps_answer_as_the_model_does_across_every_change) {
    std::vector<std::string> pool;
    // Long names too, past the short-string buffer.
    for (int i = 0; i < 24; ++i) pool.push_back(i % 3 == 0 ? "a_rather_long_name_number_" + std::to_string(i) : "n" + std::to_string(i));
    NameMap map;
    std::map<std::string, int64_t> model;
    uint64_t state = 987654321;
    auto next = [&state](uint64_t bound) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return (state >> 33) % bound;
    };
    for (int step = 0; step < 6000; ++step) {
        const std::string& name = pool[next(pool.size())];
        const uint64_t action = next(20);
        if (action < 9) {
            if (!map.contains(name)) {
                map.append(name, Value::small_int(step));
                model[name] = step;
            }
        } else if (action < 15) {
            auto removed = map.remove(name);
            const auto held = model.find(name);
            ASSERT_EQ(removed.has_value(), held != model.end()) << name << " at step " << step;
            if (removed) {
                EXPECT_EQ(removed->as_int(), held->second);
                model.erase(held);
            }
        } else if (action < 19) {
            if (Value* slot = map.find(name)) {
                *slot = Value::small_int(-step);
                model[name] = -step;
            }
        } else if (next(4) == 0) {
            map.clear();
            model.clear();
        }
        expect_agrees(map, model, pool, step);
        if (testing::Test::HasFailure()) return;
    }
}

TEST(NameMapModel, copies_and_moves_keep_every_name_on_both_sides_of_the_index) {
    for (int count : {0, 1, 8, 9, 30}) {
        NameMap map;
        std::map<std::string, int64_t> model;
        std::vector<std::string> pool;
        for (int i = 0; i < count + 2; ++i) pool.push_back("k" + std::to_string(i));
        for (int i = 0; i < count; ++i) {
            map.append(pool[i], Value::small_int(i));
            model[pool[i]] = i;
        }
        NameMap copy(map);
        expect_agrees(copy, model, pool, count);
        NameMap moved(std::move(copy));
        expect_agrees(moved, model, pool, count);
        NameMap assigned;
        assigned = moved;
        expect_agrees(assigned, model, pool, count);
        expect_agrees(map, model, pool, count);
    }
}

}  // namespace
