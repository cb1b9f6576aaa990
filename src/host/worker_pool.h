// The native worker pool: `morvel worker` processes that run the items of a process-mode ND
// batch, spoken to over their standard input and output in length-framed messages. A run hands
// out one Task per item round-robin from where the last run stopped, writes every Task before
// the replies are taken in dispatch order, and reads replies while it writes so that no pipe
// fills up. The pool never raises: a run gives its results or says why it gave none, since the
// host may run the batch elsewhere only while no item of it can have run.
//
// The workers are other programs, so everything they send is bounded and checked; a worker that
// dies, hangs up or talks nonsense is stopped and restarted, never trusted. Every worker that
// stops is reaped. The caller holds the GIL (it is kept while waiting, so a batch behaves as one
// call); waits poll the interrupt check so that Ctrl-C still ends a stuck run.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "ir/binary_writer.h"
#include "ir/frozen_value.h"
#include "ir/worker_request.h"
#include "ir/worker_response.h"

namespace morvel::hosts {

using WorkerFailure = std::string;
// True when the wait should end because the user interrupted the program.
using InterruptCheck = bool (*)();

struct WorkerProcess {
    pid_t pid = -1;
    int to_child = -1;    // the child's standard input, non-blocking
    int from_child = -1;  // the child's standard output, non-blocking
    bool at_eof = false;
    // Bytes read from the child and not yet taken as replies.
    std::vector<uint8_t> inbox;
    size_t inbox_start = 0;

    WorkerProcess() = default;
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;
    // Closes the pipes, kills the child if it still runs, and reaps it.
    ~WorkerProcess();
};

using WorkerSlot = std::unique_ptr<WorkerProcess>;

struct WorkerPool {
    std::vector<WorkerSlot> workers;
    std::string program;
    size_t next = 0;

    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Stops every worker still in a slot, in slot order.
    ~WorkerPool();
};

// What a host holds: the pool once made, and the flag that keeps runs from nesting.
struct WorkerPoolSlot {
    std::unique_ptr<WorkerPool> pool;
    bool borrowed = false;
};

// Processors available to this process, or 4 when the platform cannot say.
size_t worker_count();

// MORVEL_WORKER_BIN when set, valid UTF-8 and naming a path that exists; else `morvel` beside
// the running interpreter; else the first `morvel` on an absolute PATH entry whose `--version`
// exits with 0, stored as that absolute path.
Result<std::string, WorkerFailure> find_worker_program();

// Starts `program worker` (by path, no shell) and checks it answers Ping with Pong.
Result<WorkerSlot, WorkerFailure> spawn_worker(const std::string& program, InterruptCheck interrupted = nullptr);

Result<void, WorkerFailure> send_worker_request(WorkerProcess& worker, const ir::WorkerRequest& request);

Result<ir::WorkerResponse, WorkerFailure> recv_worker_response(WorkerProcess& worker,
                                                               InterruptCheck interrupted = nullptr);

// Decodes one reply from the bytes of a whole frame (header and body), as recv_worker_response
// does with what it reads; for tests of the frame checks.
Result<ir::WorkerResponse, WorkerFailure> decode_worker_frame(std::span<const uint8_t> frame);

// Replaces the worker of the slot with a new one; on failure the slot is left empty.
Result<void, WorkerFailure> respawn_worker(WorkerPool& pool, size_t index, InterruptCheck interrupted = nullptr);

// Sends Shutdown, closes the child's input, waits a bounded time for it to exit, then kills it;
// the child is always reaped.
void shutdown_worker(WorkerSlot worker);

enum class PoolOutcome : uint8_t {
    Results,
    // No task of the run reached a worker (no program, no start, no handshake, a task too
    // large, the pool busy): the batch may run elsewhere.
    Unavailable,
    // A worker answered a task with Err; `failure` is its message, the batch's error.
    TaskFailed,
    // Tasks were sent, then a worker died, hung up or sent nonsense: items may have run, so
    // the batch must not run again.
    Lost,
    Interrupted,
};

struct PoolRun {
    PoolOutcome outcome = PoolOutcome::Unavailable;
    std::vector<ir::FrozenValue> results;  // one per seed, for Results
    WorkerFailure failure;                 // why there are none, for the other outcomes
    std::vector<size_t> dispatch;          // the worker index of each seed
};

// Runs one Task per seed: `task_prefix` is the encoded Task up to its seed
// (encode_worker_task_prefix), each seed its frozen binary form. Creates the pool on first use.
PoolRun nd_worker_pool_run(WorkerPoolSlot& slot, std::span<const uint8_t> task_prefix,
                           std::span<const ir::ByteBuffer> seeds, InterruptCheck interrupted = nullptr);

}  // namespace morvel::hosts
