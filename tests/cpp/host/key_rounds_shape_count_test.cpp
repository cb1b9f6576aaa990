// A key made per round of a loop at one site, with the same captured names each round, takes its
// record back refilled: nothing moves where its loads find `len` (a host global) or the captured
// round, so the count of shape changes moves as often in a run of a thousand rounds as in one of
// ten, and every load after the first round is answered from what the first remembered.
#include "engine/pipeline/pipeline.h"

#include "host_package_path.h"

#include "runtime/name_map.h"
#include "runtime/python_values.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace key_rounds_shape_count_test {

using morvel::engine::Pipeline;

struct KeyedRun {
    std::string result;
    uint64_t moves = 0;
};

// The program with `{rounds}` replaced, run on a fresh pipeline: its result and how often the
// shape count moved during the run.
KeyedRun run_rounds(const std::string& source, int rounds) {
    put_host_package_on_path();
    std::string text = source;
    const std::string mark = "{rounds}";
    text.replace(text.find(mark), mark.size(), std::to_string(rounds));
    Pipeline pipeline;
    EXPECT_TRUE(pipeline.ensure_host().ok());
    // Compiled and warmed once, so the count moves of set-up are not in the measured run.
    EXPECT_TRUE(pipeline.execute("0").ok());
    KeyedRun run;
    const uint64_t before = morvel::vm::name_shape_epoch();
    auto result = pipeline.execute(text);
    run.moves = morvel::vm::name_shape_epoch() - before;
    if (!result.ok()) {
        ADD_FAILURE() << result.error().message;
        return run;
    }
    run.result = morvel::vm::python_str_or_empty(result->get());
    return run;
}

constexpr const char* kSortedKeys =
    "words = [\"banana\", \"fig\", \"apricot\", \"kiwi\", \"melon\"]\n"
    "total = 0\n"
    "for i in range({rounds}) {\n"
    "  s = sorted(words, key = (w) => { len(w) + i })\n"
    "  total = total + len(s[0])\n"
    "}\n"
    "total\n";

TEST(KeyRoundsShapeCount, a_key_refilled_each_round_moves_the_count_no_more_in_a_longer_run) {
    const KeyedRun short_run = run_rounds(kSortedKeys, 10);
    const KeyedRun long_run = run_rounds(kSortedKeys, 1000);
    EXPECT_EQ(short_run.result, "30");
    EXPECT_EQ(long_run.result, "3000");
    EXPECT_EQ(long_run.moves, short_run.moves) << "a move per round sends every key's loads the long way";
}

}  // namespace key_rounds_shape_count_test
