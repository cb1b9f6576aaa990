// The worker side of the native pool: Tasks made from function bodies as the compiler keeps
// them run as the batch item would (an ND map for one parameter, an ND recursion for two) with
// the captured variables bound, and every request that cannot be run gets an Err, never a crash.
#include "engine/workers/worker_program.h"

#include "engine/pipeline/pipeline.h"
#include "host/vm_function.h"
#include "host_package_path.h"
#include "ir/frozen_binary.h"
#include "ir/ir_binary.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace morvel;
using ir::FrozenValue;

// The code bytes the compiler keeps for the lambda's body: 0x01, then the body's compact IR.
ir::ByteBuffer body_code(engine::Pipeline& pipeline, const std::string& lambda) {
    auto program = pipeline.front_half(lambda);
    EXPECT_TRUE(program.ok());
    const ir::IR* node = &*program;
    if (node->kind() == ir::IRKind::Program) node = &node->items().front();
    ir::ByteBuffer code{0x01};
    ir::encode_ir(node->op().args[1], code);
    return code;
}

FrozenValue int_list(std::vector<int64_t> values) {
    std::vector<FrozenValue> items;
    for (int64_t value : values) items.push_back(FrozenValue::make_int(value));
    return FrozenValue::make_list(std::move(items));
}

struct TaskRow {
    const char* lambda;
    std::vector<std::string> names;
    FrozenValue seed;
    const char* reply;  // the reply's debug text, or its start for an error (which may go on
                        // with the place it was raised)
};

class WorkerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        put_host_package_on_path();
        hosts::install_vm_function_forms();
    }
    engine::Pipeline pipeline;
};

TEST_F(WorkerProgram, TasksRunAsTheirBatchItemWould) {
    std::vector<TaskRow> rows;
    rows.push_back({"(x) => { x * 3 }", {"x"}, FrozenValue::make_int(4), "Ok(Int(12))"});
    // One parameter maps over a container seed, as the map batch does with its item.
    rows.push_back({"(x) => { x * 3 }", {"x"}, int_list({1, 2}), "Ok(List([Int(3), Int(6)]))"});
    rows.push_back({"(n, recur) => { if n <= 1 { 1 } else { n * recur(n - 1) } }", {"n", "recur"},
                    FrozenValue::make_int(5), "Ok(Int(120))"});
    rows.push_back({"(x) => { x + scale }", {"x"}, FrozenValue::make_int(1), "Ok(Int(11))"});
    rows.push_back({"(x) => { 1 / x }", {"x"}, FrozenValue::make_int(0), "Err(\"ZeroDivisionError: division by zero"});
    for (TaskRow& row : rows) {
        ir::WorkerTask task;
        task.code = body_code(pipeline, row.lambda);
        task.captured.push_back({"scale", FrozenValue::make_int(10)});
        task.names = row.names;
        task.seed = std::move(row.seed);
        const std::string reply = ir::worker_response_debug_text(engine::run_worker_task(pipeline, task));
        const std::string expected = row.reply;
        if (expected.starts_with("Err(")) EXPECT_TRUE(reply.starts_with(expected)) << row.lambda << " gave " << reply;
        else EXPECT_EQ(reply, expected) << row.lambda;
    }
}

TEST_F(WorkerProgram, TasksThatCannotRunGetAnError) {
    struct BadTask {
        ir::ByteBuffer code;
        std::vector<std::string> names;
        const char* reply;
    };
    const std::vector<BadTask> rows = {
        {{}, {"x"}, "Err(\"task code is not a function body\")"},
        {{0x02, 0x00}, {"x"}, "Err(\"task code is not a function body\")"},
        {{0x01, 0x7F}, {"x"}, "Err(\"task code: Deserialization error: invalid variant tag\")"},
        {{0x01}, {"x"}, "Err(\"task code: Hit the end of buffer, expected more data\")"},
        {body_code(pipeline, "(x) => { x }"), {"a", "b", "c"}, "Err(\"a task's function takes 1 or 2 parameters, not 3\")"},
    };
    for (const BadTask& row : rows) {
        ir::WorkerTask task;
        task.code = row.code;
        task.names = row.names;
        EXPECT_EQ(ir::worker_response_debug_text(engine::run_worker_task(pipeline, task)), row.reply);
    }
}

TEST_F(WorkerProgram, RequestsAreAnsweredByKind) {
    const ir::ByteBuffer ping{0x02};
    auto pong = engine::answer_worker_request(pipeline, ping);
    ASSERT_TRUE(pong);
    EXPECT_EQ(ir::worker_response_debug_text(*pong), "Pong");
    const ir::ByteBuffer shutdown{0x01};
    EXPECT_FALSE(engine::answer_worker_request(pipeline, shutdown));
    const ir::ByteBuffer unknown{0x05};
    auto refused = engine::answer_worker_request(pipeline, unknown);
    ASSERT_TRUE(refused);
    EXPECT_EQ(ir::worker_response_debug_text(*refused), "Err(\"bad request: Deserialization error: invalid variant tag\")");
}

}  // namespace
