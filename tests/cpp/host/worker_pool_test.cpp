// The native worker pool's side of the pipes: replies read from a pipe with every failure text
// of the receive path and the frame limit at its edge, thousands of mutated frames that must
// come back as failures or replies (never a crash; this file also runs under the sanitizers),
// start failures, and the run's own failures on pools whose workers cannot start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include <Python.h>

#include "host/worker_pool.h"
#include "ir/frozen_binary.h"

namespace {

using namespace morvel;
using namespace morvel::hosts;
using ir::ByteBuffer;

// A worker whose output is the read end of a pipe the test writes; no process behind it.
struct PipeWorker {
    WorkerProcess worker;
    int write_end = -1;

    PipeWorker() {
        int ends[2];
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        worker.from_child = ends[0];
        ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
        write_end = ends[1];
    }
    ~PipeWorker() { close_writer(); }

    void write(const ByteBuffer& bytes) { ASSERT_EQ(::write(write_end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    void close_writer() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
};

ByteBuffer frame(const ByteBuffer& body) {
    ByteBuffer out;
    ir::write_frame_header(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

ByteBuffer ok_body(int64_t value) {
    ByteBuffer body;
    ir::encode_worker_response_body(ir::WorkerOk{ir::FrozenValue::make_int(value)}, body);
    return body;
}

TEST(WorkerPool, RepliesAreReadInTheOrderWritten) {
    PipeWorker pipe;
    ByteBuffer both = frame(ok_body(7));
    ByteBuffer pong;
    ir::encode_worker_response_body(ir::WorkerPong{}, pong);
    const ByteBuffer second = frame(pong);
    both.insert(both.end(), second.begin(), second.end());
    pipe.write(both);
    auto first = recv_worker_response(pipe.worker);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(ir::worker_response_debug_text(*first), "Ok(Int(7))");
    auto next = recv_worker_response(pipe.worker);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(ir::worker_response_debug_text(*next), "Pong");
}

struct ReceiveFailure {
    const char* name;
    ByteBuffer bytes;  // written, then the pipe is closed
    const char* text;
};

TEST(WorkerPool, EveryReceiveFailureHasItsText) {
    const std::vector<ReceiveFailure> cases = {
        {"nothing at all", {}, "worker: unexpected EOF"},
        {"half a header", {0x02, 0x00}, "worker: unexpected EOF"},
        {"one past the limit", {0x01, 0x00, 0x00, 0x04}, "worker recv: message too large: 67108865 bytes (max 67108864)"},
        {"the largest length", {0xFF, 0xFF, 0xFF, 0xFF}, "worker recv: message too large: 4294967295 bytes (max 67108864)"},
        {"body cut short", {0x05, 0x00, 0x00, 0x00, 0x00, 0x01}, "worker recv: unexpected end of stream"},
        {"empty body", {0x00, 0x00, 0x00, 0x00}, "worker recv: Hit the end of buffer, expected more data"},
        {"unknown reply", {0x01, 0x00, 0x00, 0x00, 0x09}, "worker recv: Deserialization error: invalid variant tag"},
    };
    for (const ReceiveFailure& failure : cases) {
        PipeWorker pipe;
        pipe.write(failure.bytes);
        pipe.close_writer();
        auto reply = recv_worker_response(pipe.worker);
        ASSERT_FALSE(reply.ok()) << failure.name;
        EXPECT_EQ(reply.error(), failure.text) << failure.name;
    }
}

TEST(WorkerPool, AFrameOfExactlyTheLimitIsAccepted) {
    // Ok(Bytes(...)) whose body is exactly 67,108,864 bytes: tag, bytes tag, 4-byte length.
    const size_t payload = ir::kMaxWorkerFrame - 6;
    ByteBuffer body = {0x00, 0x09};
    ir::write_uleb(body, payload);
    ASSERT_EQ(body.size(), 6u);
    body.resize(ir::kMaxWorkerFrame, 0x61);
    PipeWorker pipe;
    std::thread writer([&] {
        const ByteBuffer whole = frame(body);
        size_t put = 0;
        while (put < whole.size()) {
            const ssize_t n = ::write(pipe.write_end, whole.data() + put, whole.size() - put);
            if (n <= 0) break;
            put += static_cast<size_t>(n);
        }
        pipe.close_writer();
    });
    auto reply = recv_worker_response(pipe.worker);
    writer.join();
    ASSERT_TRUE(reply.ok()) << reply.error();
    const auto& ok = std::get<ir::WorkerOk>(*reply);
    EXPECT_EQ(ok.result.text().size(), payload);
}

// Fixed seed: the same frames on every run.
TEST(WorkerPool, MutatedFramesComeBackAsRepliesOrFailures) {
    std::mt19937_64 engine(0x706F6F6C01);
    std::vector<ByteBuffer> samples = {frame(ok_body(1)), frame(ok_body(-123456789))};
    ByteBuffer err_body;
    ir::encode_worker_response_body(ir::WorkerErr{"ValueError: no"}, err_body);
    samples.push_back(frame(err_body));
    ByteBuffer list_body = {0x00};
    std::vector<ir::FrozenValue> items;
    items.push_back(ir::FrozenValue::make_string("ab"));
    items.push_back(ir::FrozenValue::none());
    ir::encode_frozen(ir::FrozenValue::make_list(std::move(items)), list_body);
    samples.push_back(frame(list_body));
    size_t replies = 0;
    size_t failures = 0;
    for (int round = 0; round < 3000; ++round) {
        ByteBuffer bytes = samples[engine() % samples.size()];
        for (uint64_t edits = 1 + engine() % 3; edits > 0; --edits) {
            const size_t at = engine() % bytes.size();
            switch (engine() % 3) {
            case 0: bytes[at] = static_cast<uint8_t>(engine()); break;
            case 1: bytes[at] ^= static_cast<uint8_t>(1u << (engine() % 8)); break;
            case 2: bytes.resize(std::max<size_t>(at, 1)); break;
            }
        }
        PipeWorker pipe;
        pipe.write(bytes);
        pipe.close_writer();
        auto reply = recv_worker_response(pipe.worker);
        reply.ok() ? ++replies : ++failures;
        // The same bytes decoded whole give the same verdict.
        EXPECT_EQ(decode_worker_frame(bytes).ok(), reply.ok());
    }
    EXPECT_GT(replies, 200u);
    EXPECT_GT(failures, 300u);
}

TEST(WorkerPool, AProgramThatCannotStartIsAFailedSpawn) {
    auto worker = spawn_worker("/nonexistent/morvel");
    ASSERT_FALSE(worker.ok());
    EXPECT_EQ(worker.error(), "failed to spawn worker: No such file or directory");
}

TEST(WorkerPool, AProgramThatExitsAtOnceIsNoWorker) {
    // Python ignores SIGPIPE; a test binary must too, or the Ping to a dead child ends it.
    ::signal(SIGPIPE, SIG_IGN);
    auto worker = spawn_worker("/bin/true");
    ASSERT_FALSE(worker.ok());
    // Which of the two comes first depends on when the child exits.
    EXPECT_TRUE(worker.error() == "worker: unexpected EOF" || worker.error() == "worker send: Broken pipe")
        << worker.error();
}

std::vector<ByteBuffer> int_seeds(int count) {
    std::vector<ByteBuffer> seeds(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) ir::encode_frozen(ir::FrozenValue::make_int(i), seeds[static_cast<size_t>(i)]);
    return seeds;
}

TEST(WorkerPool, APoolWithoutSlotsCannotServe) {
    WorkerPoolSlot slot;
    slot.pool = std::make_unique<WorkerPool>();
    const PoolRun run = nd_worker_pool_run(slot, ByteBuffer{0x00}, int_seeds(2));
    EXPECT_EQ(run.outcome, PoolOutcome::Unavailable);
    EXPECT_EQ(run.failure, "worker pool: no workers");
}

TEST(WorkerPool, ARunWithoutItemsSendsNothingAndWrapsTheRotation) {
    WorkerPoolSlot slot;
    slot.pool = std::make_unique<WorkerPool>();
    slot.pool->workers.resize(3);  // empty slots: any send would fail
    slot.pool->next = 7;
    const PoolRun run = nd_worker_pool_run(slot, ByteBuffer{0x00}, {});
    EXPECT_EQ(run.outcome, PoolOutcome::Results);
    EXPECT_TRUE(run.results.empty());
    EXPECT_EQ(slot.pool->next, 1u);
}

TEST(WorkerPool, AnEmptySlotIsRestartedAndARestartThatFailsEndsTheRun) {
    WorkerPoolSlot slot;
    slot.pool = std::make_unique<WorkerPool>();
    slot.pool->workers.resize(2);
    slot.pool->program = "/nonexistent/morvel";
    slot.pool->next = 1;
    const PoolRun run = nd_worker_pool_run(slot, ByteBuffer{0x00}, int_seeds(3));
    EXPECT_EQ(run.outcome, PoolOutcome::Unavailable);
    EXPECT_EQ(run.failure, "failed to spawn worker: No such file or directory");
    EXPECT_EQ(run.dispatch, std::vector<size_t>{1});
    // A run that failed while dispatching leaves the rotation where it was.
    EXPECT_EQ(slot.pool->next, 1u);
    EXPECT_FALSE(slot.borrowed);
}

TEST(WorkerPool, RunsNeverNest) {
    WorkerPoolSlot slot;
    slot.pool = std::make_unique<WorkerPool>();
    slot.borrowed = true;
    const PoolRun run = nd_worker_pool_run(slot, ByteBuffer{0x00}, int_seeds(1));
    EXPECT_EQ(run.outcome, PoolOutcome::Unavailable);
    EXPECT_EQ(run.failure, "worker pool: already in use");
}

// A stand-in worker program: a shell script of the test's own (the pool itself never uses a
// shell), answering with the frames it is given.
std::string script_worker(const std::string& name, const std::string& body) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("morvel-worker-test-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
}

constexpr const char* kPong = "printf '\\001\\000\\000\\000\\002'";

// A pool of one worker started from the script.
WorkerPoolSlot pool_of(const std::string& program) {
    ::signal(SIGPIPE, SIG_IGN);
    WorkerPoolSlot slot;
    slot.pool = std::make_unique<WorkerPool>();
    slot.pool->program = program;
    auto worker = spawn_worker(program);
    EXPECT_TRUE(worker.ok()) << (worker.ok() ? "" : worker.error());
    if (worker.ok()) slot.pool->workers.push_back(std::move(*worker));
    return slot;
}

TEST(WorkerPool, AStartAnsweredWithAnythingButPongFails) {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string program =
        script_worker("bad-pong", "head -c 5 >/dev/null; printf '\\006\\000\\000\\000\\001\\004oops'; cat >/dev/null");
    auto worker = spawn_worker(program);
    ASSERT_FALSE(worker.ok());
    EXPECT_EQ(worker.error(), "worker: expected Pong, got Err(\"oops\")");
    std::filesystem::remove(program);
}

struct RunFailure {
    const char* name;
    const char* after_pong;  // what the script does once it has answered Ping
    PoolOutcome outcome;
    const char* text;
};

TEST(WorkerPool, EveryFailureOfARunHasItsOutcomeAndText) {
    const std::vector<RunFailure> cases = {
        // The task's own failure is the batch's, with the worker's text as it is.
        {"err", "printf '\\006\\000\\000\\000\\001\\004oops'; cat >/dev/null", PoolOutcome::TaskFailed, "oops"},
        // After a task went out, whatever goes wrong may follow a task that ran: no fallback.
        {"pong", "printf '\\001\\000\\000\\000\\002'; cat >/dev/null", PoolOutcome::Lost, "worker: unexpected Pong"},
        // Reads a byte of the task, then dies without a reply.
        {"crash", "head -c 6 >/dev/null", PoolOutcome::Lost, "worker 0 crashed: worker: unexpected EOF"},
        {"garbage", "printf '\\002\\000\\000\\000\\011\\011'; cat >/dev/null", PoolOutcome::Lost,
         "worker 0 crashed: worker recv: Deserialization error: invalid variant tag"},
    };
    for (const RunFailure& failure : cases) {
        const std::string program =
            script_worker(failure.name, std::string("head -c 5 >/dev/null; ") + kPong + "; " + failure.after_pong);
        WorkerPoolSlot slot = pool_of(program);
        ASSERT_EQ(slot.pool->workers.size(), 1u);
        const PoolRun run = nd_worker_pool_run(slot, ByteBuffer{0x00}, int_seeds(1));
        EXPECT_EQ(run.outcome, failure.outcome) << failure.name;
        EXPECT_EQ(run.failure, failure.text) << failure.name;
        slot.pool.reset();
        std::filesystem::remove(program);
    }
}

TEST(WorkerPool, ARestartThatFailsOnceATaskWentOutLosesTheRun) {
    // Worker 0 takes its task and never answers; slot 1 is empty and cannot be restarted.
    const std::string program = script_worker("taker", std::string("head -c 5 >/dev/null; ") + kPong + "; cat >/dev/null");
    WorkerPoolSlot slot = pool_of(program);
    slot.pool->program = "/nonexistent/morvel";
    slot.pool->workers.resize(2);
    const PoolRun run = nd_worker_pool_run(slot, ByteBuffer{0x00}, int_seeds(2));
    EXPECT_EQ(run.outcome, PoolOutcome::Lost);
    EXPECT_EQ(run.failure, "failed to spawn worker: No such file or directory");
    EXPECT_EQ(run.dispatch, (std::vector<size_t>{0, 1}));
    // Worker 0 still owes its reply, so it goes too.
    EXPECT_FALSE(slot.pool->workers[0]);
    slot.pool.reset();
    std::filesystem::remove(program);
}

TEST(WorkerPool, ATaskTooLargeIsRefusedBeforeAnyTaskGoesOut) {
    // Worker 0 would log every byte it is sent; the second seed makes its task too large.
    const std::filesystem::path seen = std::filesystem::temp_directory_path() /
                                       ("morvel-worker-test-" + std::to_string(::getpid()) + "-seen");
    const std::string program = script_worker(
        "logger", std::string("head -c 5 >/dev/null; ") + kPong + "; cat >'" + seen.string() + "'");
    WorkerPoolSlot slot = pool_of(program);
    std::vector<ByteBuffer> seeds = int_seeds(2);
    seeds[1].assign(ir::kMaxWorkerFrame, 0);
    const PoolRun run = nd_worker_pool_run(slot, ByteBuffer{0x00}, seeds);
    EXPECT_EQ(run.outcome, PoolOutcome::Unavailable);
    EXPECT_EQ(run.failure, "worker send: task too large");
    // The worker stays, owing nothing: all it was ever sent is the Shutdown of the pool's end.
    ASSERT_TRUE(slot.pool->workers[0]);
    slot.pool.reset();
    std::ifstream log(seen, std::ios::binary);
    const std::string sent((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(sent, std::string("\x01\x00\x00\x00\x01", 5));
    std::filesystem::remove(seen);
    std::filesystem::remove(program);
}

TEST(WorkerPool, ReplyingWorkersServeARunInItemOrder) {
    // Answers Ping, then each of three tasks with Ok(Int(n)) for n = 1, 2, 3 (zigzag 2, 4, 6).
    const std::string program = script_worker(
        "three", std::string("head -c 5 >/dev/null; ") + kPong +
                     "; printf '\\003\\000\\000\\000\\000\\000\\002\\003\\000\\000\\000\\000\\000"
                     "\\004\\003\\000\\000\\000\\000\\000\\006'; cat >/dev/null");
    WorkerPoolSlot slot = pool_of(program);
    const PoolRun run = nd_worker_pool_run(slot, ByteBuffer{0x00}, int_seeds(3));
    ASSERT_EQ(run.outcome, PoolOutcome::Results) << run.failure;
    std::vector<std::string> texts;
    for (const auto& value : run.results) texts.push_back(ir::frozen_debug_text(value));
    EXPECT_EQ(texts, (std::vector<std::string>{"Int(1)", "Int(2)", "Int(3)"}));
    EXPECT_EQ(run.dispatch, (std::vector<size_t>{0, 0, 0}));
    slot.pool.reset();
    std::filesystem::remove(program);
}

TEST(WorkerPool, WithoutAnyProgramThePoolCannotBeMade) {
    const char* saved_path = std::getenv("PATH");
    const std::string path = saved_path ? saved_path : "";
    ::unsetenv("MORVEL_WORKER_BIN");
    ::setenv("PATH", "/nonexistent-dir", 1);
    PyObject* executable = PySys_GetObject("executable");
    Py_XINCREF(executable);
    PyObject* elsewhere = PyUnicode_FromString("/nonexistent-dir/python");
    PySys_SetObject("executable", elsewhere);
    Py_DECREF(elsewhere);
    auto found = find_worker_program();
    WorkerPoolSlot slot;
    const PoolRun run = nd_worker_pool_run(slot, ByteBuffer{0x00}, {});
    PySys_SetObject("executable", executable);
    Py_XDECREF(executable);
    ::setenv("PATH", path.c_str(), 1);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "cannot find morvel binary (set MORVEL_WORKER_BIN or add to PATH)");
    // Even a run without items makes the pool first, and a failed making stores nothing.
    EXPECT_EQ(run.outcome, PoolOutcome::Unavailable);
    EXPECT_EQ(run.failure, found.error());
    EXPECT_FALSE(slot.pool);
}

TEST(WorkerPool, TheWorkerCountIsWhatThisProcessMayUse) {
    cpu_set_t set;
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(worker_count(), static_cast<size_t>(CPU_COUNT(&set)));
}

}  // namespace
