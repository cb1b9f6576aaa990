// The native worker pool: program search, start with the Ping handshake, framed and polled
// pipe I/O, round-robin runs, restarts and stops.
#include "host/worker_pool.h"

#include <Python.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"

extern char** environ;

namespace morvel::hosts {

namespace {

constexpr int kPollSliceMs = 100;
// A worker that still runs this long after Shutdown is killed.
constexpr int kShutdownGraceMs = 2000;
// Reading a worker's output stops while this many bytes wait unread, so one worker cannot
// fill the host's memory; two largest frames always fit.
constexpr size_t kInboxCap = 2 * (size_t{ir::kMaxWorkerFrame} + 4);

thread_local bool interrupted_in_wait = false;

std::string os_error_text(int code) { return std::system_category().message(code); }

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void sleep_ms(int ms) {
    timespec pause{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

// Reaps the child if it has exited, waiting up to `grace_ms`.
bool reap_within(pid_t pid, int grace_ms) {
    for (int waited = 0;; waited += 10) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) return true;
        if (waited >= grace_ms) return false;
        sleep_ms(10);
    }
}

void kill_and_reap(pid_t pid) {
    if (pid <= 0) return;
    if (reap_within(pid, 0)) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

size_t unread(const WorkerProcess& worker) { return worker.inbox.size() - worker.inbox_start; }

// Reads what the child has written so far, without blocking. A read error other than "nothing
// yet" counts as the end of its output.
void fill_inbox(WorkerProcess& worker) {
    uint8_t chunk[8192];
    while (!worker.at_eof && unread(worker) < kInboxCap) {
        const ssize_t got = ::read(worker.from_child, chunk, sizeof chunk);
        if (got > 0) {
            worker.inbox.insert(worker.inbox.end(), chunk, chunk + got);
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        worker.at_eof = true;
    }
}

void consume(WorkerProcess& worker, size_t count) {
    worker.inbox_start += count;
    if (worker.inbox_start == worker.inbox.size()) {
        worker.inbox.clear();
        worker.inbox_start = 0;
    } else if (worker.inbox_start > 65536 && worker.inbox_start * 2 > worker.inbox.size()) {
        worker.inbox.erase(worker.inbox.begin(), worker.inbox.begin() + static_cast<ptrdiff_t>(worker.inbox_start));
        worker.inbox_start = 0;
    }
}

bool check_interrupt(InterruptCheck interrupted) {
    if (interrupted && interrupted()) {
        interrupted_in_wait = true;
        return true;
    }
    return false;
}

enum class Wait : uint8_t { Ready, EndOfStream, Interrupted };

// Waits until `count` unread bytes are there.
Wait wait_for_bytes(WorkerProcess& worker, size_t count, InterruptCheck interrupted) {
    for (;;) {
        fill_inbox(worker);
        if (unread(worker) >= count) return Wait::Ready;
        if (worker.at_eof) return Wait::EndOfStream;
        pollfd watch{worker.from_child, POLLIN, 0};
        const int ready = ::poll(&watch, 1, kPollSliceMs);
        if (ready == 0 && check_interrupt(interrupted)) return Wait::Interrupted;
    }
}

// Writes all of `bytes` to the worker. While its pipe is full, reads whatever the workers of
// `readers` have written, so that a worker blocked on a full output pipe can go on.
Result<void, WorkerFailure> write_frame(WorkerProcess& worker, std::span<const uint8_t> bytes,
                                        std::span<WorkerSlot> readers, InterruptCheck interrupted) {
    if (worker.to_child < 0) return err(WorkerFailure("worker send: input closed"));
    size_t written = 0;
    std::vector<pollfd> watch;
    std::vector<WorkerProcess*> watched;
    while (written < bytes.size()) {
        const ssize_t put = ::write(worker.to_child, bytes.data() + written, bytes.size() - written);
        if (put > 0) {
            written += static_cast<size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return err("worker send: " + os_error_text(errno));
        watch.assign(1, pollfd{worker.to_child, POLLOUT, 0});
        watched.assign(1, nullptr);
        for (WorkerSlot& reader : readers) {
            if (!reader || reader->at_eof || unread(*reader) >= kInboxCap) continue;
            watch.push_back(pollfd{reader->from_child, POLLIN, 0});
            watched.push_back(reader.get());
        }
        const int ready = ::poll(watch.data(), watch.size(), kPollSliceMs);
        if (ready == 0 && check_interrupt(interrupted)) return err(WorkerFailure("worker send: interrupted"));
        for (size_t i = 1; i < watch.size(); ++i)
            if (watch[i].revents != 0) fill_inbox(*watched[i]);
    }
    return {};
}

ir::ByteBuffer request_frame(const ir::WorkerRequest& request) {
    ir::ByteBuffer frame(4);
    ir::encode_worker_request_body(request, frame);
    const auto length = static_cast<uint32_t>(frame.size() - 4);
    ir::ByteBuffer header;
    ir::write_frame_header(header, length);
    std::copy(header.begin(), header.end(), frame.begin());
    return frame;
}

bool regular_executable(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Runs `path --version` with its output discarded; true when it exits with 0.
bool answers_version(const std::string& path) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string version_flag = "--version";
    std::string program = path;
    char* argv[] = {program.data(), version_flag.data(), nullptr};
    pid_t pid = -1;
    const int started = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The running interpreter's program file: sys.executable inside Python, else this process's.
std::string executable_path() {
    if (Py_IsInitialized() && PyGILState_Check()) {
        PyObject* executable = PySys_GetObject("executable");  // borrowed
        if (executable && PyUnicode_Check(executable)) {
            PyObject* bytes = PyUnicode_AsEncodedString(executable, "utf-8", "replace");
            if (bytes) {
                std::string path(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
                Py_DECREF(bytes);
                return path;
            }
            PyErr_Clear();
        }
    }
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

}  // namespace

WorkerProcess::~WorkerProcess() {
    close_fd(to_child);
    close_fd(from_child);
    kill_and_reap(pid);
}

WorkerPool::~WorkerPool() {
    for (WorkerSlot& worker : workers)
        if (worker) shutdown_worker(std::move(worker));
}

size_t worker_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<size_t>(count);
    }
    return 4;
}

Result<std::string, WorkerFailure> find_worker_program() {
    if (const char* chosen = std::getenv("MORVEL_WORKER_BIN")) {
        struct stat info{};
        if (is_valid_utf8(chosen) && ::stat(chosen, &info) == 0) return std::string(chosen);
    }
    const std::string executable = executable_path();
    if (const size_t slash = executable.rfind('/'); slash != std::string::npos) {
        std::string beside = executable.substr(0, slash + 1) + "morvel";
        struct stat info{};
        if (::stat(beside.c_str(), &info) == 0) return beside;
    }
    // Only absolute PATH entries: an empty or relative one would run whatever the current
    // directory holds. The path found is the one every later start uses.
    if (const char* search = std::getenv("PATH")) {
        std::string_view rest(search);
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            if (entry.empty() || entry.front() != '/') continue;
            std::string candidate = std::string(entry) + "/morvel";
            if (regular_executable(candidate) && answers_version(candidate)) return candidate;
        }
    }
    return err(WorkerFailure("cannot find morvel binary (set MORVEL_WORKER_BIN or add to PATH)"));
}

Result<WorkerSlot, WorkerFailure> spawn_worker(const std::string& program, InterruptCheck interrupted) {
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return err("failed to spawn worker: " + os_error_text(errno));
    if (::pipe2(output, O_CLOEXEC) != 0) {
        const int code = errno;
        ::close(input[0]);
        ::close(input[1]);
        return err("failed to spawn worker: " + os_error_text(code));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the child's copies; every other pipe end closes at exec.
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    std::string path = program;
    std::string mode = "worker";
    char* argv[] = {path.data(), mode.data(), nullptr};
    pid_t pid = -1;
    const int started = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    auto worker = std::make_unique<WorkerProcess>();
    worker->to_child = input[1];
    worker->from_child = output[0];
    if (started != 0) return err("failed to spawn worker: " + os_error_text(started));
    worker->pid = pid;
    if (!set_nonblocking(worker->to_child)) return err(WorkerFailure("worker: no stdin"));
    if (!set_nonblocking(worker->from_child)) return err(WorkerFailure("worker: no stdout"));
    const ir::ByteBuffer ping = request_frame(ir::WorkerRequest(ir::WorkerPing{}));
    MORVEL_TRY(write_frame(*worker, ping, {}, interrupted));
    MORVEL_TRY_ASSIGN(ir::WorkerResponse reply, recv_worker_response(*worker, interrupted));
    if (!std::holds_alternative<ir::WorkerPong>(reply))
        return err("worker: expected Pong, got " + ir::worker_response_debug_text(reply));
    return worker;
}

Result<void, WorkerFailure> send_worker_request(WorkerProcess& worker, const ir::WorkerRequest& request) {
    return write_frame(worker, request_frame(request), {}, nullptr);
}

Result<ir::WorkerResponse, WorkerFailure> decode_worker_frame(std::span<const uint8_t> frame) {
    if (frame.size() < 4) return err(WorkerFailure("worker: unexpected EOF"));
    const uint32_t length = ir::frame_length(frame.data());
    if (length > ir::kMaxWorkerFrame)
        return err(fmt::format("worker recv: message too large: {} bytes (max {})", length, ir::kMaxWorkerFrame));
    if (frame.size() - 4 < length) return err(WorkerFailure("worker recv: unexpected end of stream"));
    auto decoded = ir::decode_worker_response(frame.subspan(4, length));
    if (!decoded) return err("worker recv: " + std::string(ir::decode_error_text(decoded.error())));
    return std::move(*decoded);
}

Result<ir::WorkerResponse, WorkerFailure> recv_worker_response(WorkerProcess& worker, InterruptCheck interrupted) {
    switch (wait_for_bytes(worker, 4, interrupted)) {
    case Wait::Ready: break;
    case Wait::EndOfStream: return err(WorkerFailure("worker: unexpected EOF"));
    case Wait::Interrupted: return err(WorkerFailure("worker recv: interrupted"));
    }
    const uint32_t length = ir::frame_length(worker.inbox.data() + worker.inbox_start);
    // Refused before a byte of the body is waited for or kept.
    if (length > ir::kMaxWorkerFrame)
        return err(fmt::format("worker recv: message too large: {} bytes (max {})", length, ir::kMaxWorkerFrame));
    switch (wait_for_bytes(worker, size_t{4} + length, interrupted)) {
    case Wait::Ready: break;
    case Wait::EndOfStream: return err(WorkerFailure("worker recv: unexpected end of stream"));
    case Wait::Interrupted: return err(WorkerFailure("worker recv: interrupted"));
    }
    auto reply = decode_worker_frame(std::span<const uint8_t>(worker.inbox).subspan(worker.inbox_start, 4 + length));
    consume(worker, size_t{4} + length);
    return reply;
}

Result<void, WorkerFailure> respawn_worker(WorkerPool& pool, size_t index, InterruptCheck interrupted) {
    if (WorkerSlot old = std::move(pool.workers[index])) shutdown_worker(std::move(old));
    MORVEL_TRY_ASSIGN(pool.workers[index], spawn_worker(pool.program, interrupted));
    return {};
}

void shutdown_worker(WorkerSlot worker) {
    if (!worker) return;
    if (worker->to_child >= 0 && !worker->at_eof) {
        // A worker that reads no more must not keep the host waiting on a full pipe.
        const ir::ByteBuffer shutdown = request_frame(ir::WorkerRequest(ir::WorkerShutdown{}));
        (void)::write(worker->to_child, shutdown.data(), shutdown.size());
    }
    close_fd(worker->to_child);
    if (worker->pid > 0 && reap_within(worker->pid, kShutdownGraceMs)) worker->pid = -1;
    // The destructor kills and reaps a worker that is still there.
}

namespace {

// Stops the workers that still owe replies of a failed run: a later run must never take one of
// them as its own. Their slots stay empty until a dispatch restarts them.
void drop_owing_workers(WorkerPool& pool, std::span<const size_t> owing, size_t keep = SIZE_MAX) {
    for (size_t index : owing)
        if (index != keep && pool.workers[index]) pool.workers[index].reset();
}

std::string not_running(size_t index) { return fmt::format("worker {}: not running", index); }

Result<void, WorkerFailure> send_task(WorkerPool& pool, size_t index, std::span<const uint8_t> frame,
                                      InterruptCheck interrupted) {
    WorkerProcess* worker = pool.workers[index].get();
    if (!worker) return err(not_running(index));
    return write_frame(*worker, frame, pool.workers, interrupted);
}

Result<std::unique_ptr<WorkerPool>, WorkerFailure> create_pool(InterruptCheck interrupted) {
    auto pool = std::make_unique<WorkerPool>();
    const size_t count = worker_count();
    MORVEL_TRY_ASSIGN(pool->program, find_worker_program());
    for (size_t i = 0; i < count; ++i) {
        // On failure the pool goes, and with it (reaped) the workers already started.
        MORVEL_TRY_ASSIGN(WorkerSlot worker, spawn_worker(pool->program, interrupted));
        pool->workers.push_back(std::move(worker));
    }
    return pool;
}

struct Borrow {
    explicit Borrow(WorkerPoolSlot& slot) : slot_(slot) { slot_.borrowed = true; }
    ~Borrow() { slot_.borrowed = false; }
    WorkerPoolSlot& slot_;
};

PoolRun no_results(PoolOutcome outcome, WorkerFailure failure, std::vector<size_t> dispatch = {}) {
    PoolRun run;
    run.outcome = interrupted_in_wait ? PoolOutcome::Interrupted : outcome;
    run.failure = std::move(failure);
    run.dispatch = std::move(dispatch);
    return run;
}

PoolRun unavailable(WorkerFailure failure, std::vector<size_t> dispatch = {}) {
    return no_results(PoolOutcome::Unavailable, std::move(failure), std::move(dispatch));
}

// A failure once a task may have run: the batch ends with it.
PoolRun lost(WorkerFailure failure, std::vector<size_t> dispatch) {
    return no_results(PoolOutcome::Lost, std::move(failure), std::move(dispatch));
}

}  // namespace

PoolRun nd_worker_pool_run(WorkerPoolSlot& slot, std::span<const uint8_t> task_prefix,
                           std::span<const ir::ByteBuffer> seeds, InterruptCheck interrupted) {
    if (slot.borrowed) return unavailable("worker pool: already in use");
    const Borrow borrow(slot);
    interrupted_in_wait = false;
    if (!slot.pool) {
        auto created = create_pool(interrupted);
        if (!created) return unavailable(std::move(created).error());
        slot.pool = std::move(*created);
    }
    WorkerPool& pool = *slot.pool;
    const size_t count = pool.workers.size();
    if (count == 0) return unavailable("worker pool: no workers");
    if (seeds.empty()) {
        pool.next %= count;
        return PoolRun{PoolOutcome::Results, {}, {}, {}};
    }

    // Every size is checked before the first task goes out, so a task too large leaves the
    // batch free to run elsewhere.
    for (const ir::ByteBuffer& seed : seeds)
        if (task_prefix.size() + seed.size() > ir::kMaxWorkerFrame) return unavailable("worker send: task too large");

    std::vector<size_t> dispatch;
    dispatch.reserve(seeds.size());
    ir::ByteBuffer frame;
    for (size_t i = 0; i < seeds.size(); ++i) {
        const size_t index = (pool.next + i) % count;
        dispatch.push_back(index);
        frame.clear();
        ir::write_frame_header(frame, static_cast<uint32_t>(task_prefix.size() + seeds[i].size()));
        frame.insert(frame.end(), task_prefix.begin(), task_prefix.end());
        frame.insert(frame.end(), seeds[i].begin(), seeds[i].end());
        auto sent = send_task(pool, index, frame, interrupted);
        if (sent) continue;
        // Until the first task is written no item has run; after that one may have.
        const bool any_sent = i > 0;
        auto failed = [&](WorkerFailure failure) {
            return any_sent ? lost(std::move(failure), std::move(dispatch))
                            : unavailable(std::move(failure), std::move(dispatch));
        };
        // A dead worker's earlier tasks of this run are lost with it: what it owed cannot come.
        const bool owed = std::count(dispatch.begin(), dispatch.end() - 1, index) > 0;
        if (interrupted_in_wait || owed) {
            drop_owing_workers(pool, dispatch);
            return failed(std::move(sent).error());
        }
        if (auto restarted = respawn_worker(pool, index, interrupted); !restarted) {
            drop_owing_workers(pool, dispatch, index);
            return failed(std::move(restarted).error());
        }
        if (auto again = send_task(pool, index, frame, interrupted); !again) {
            drop_owing_workers(pool, dispatch);
            return failed(fmt::format("worker {} retry failed: {}, {}", index, sent.error(), again.error()));
        }
    }
    pool.next = (pool.next + seeds.size()) % count;

    PoolRun run;
    run.results.reserve(seeds.size());
    for (size_t k = 0; k < dispatch.size(); ++k) {
        const size_t index = dispatch[k];
        const std::span<const size_t> owing = std::span<const size_t>(dispatch).subspan(k + 1);
        WorkerProcess* worker = pool.workers[index].get();
        if (!worker) {
            drop_owing_workers(pool, owing);
            return lost(not_running(index), std::move(dispatch));
        }
        auto reply = recv_worker_response(*worker, interrupted);
        if (!reply) {
            if (interrupted_in_wait) {
                pool.workers[index].reset();
                drop_owing_workers(pool, owing);
                return lost(std::move(reply).error(), std::move(dispatch));
            }
            // The new worker owes nothing; the others that owe replies go.
            (void)respawn_worker(pool, index, interrupted);
            drop_owing_workers(pool, owing, index);
            return lost(fmt::format("worker {} crashed: {}", index, reply.error()), std::move(dispatch));
        }
        if (auto* ok = std::get_if<ir::WorkerOk>(&*reply)) {
            run.results.push_back(std::move(ok->result));
            continue;
        }
        // The items after a failed one are not waited for, as a sequential batch stops at its
        // first failure.
        drop_owing_workers(pool, owing);
        if (auto* failed = std::get_if<ir::WorkerErr>(&*reply))
            return no_results(PoolOutcome::TaskFailed, std::move(failed->message), std::move(dispatch));
        return lost("worker: unexpected Pong", std::move(dispatch));
    }
    run.outcome = PoolOutcome::Results;
    run.dispatch = std::move(dispatch);
    return run;
}

}  // namespace morvel::hosts
