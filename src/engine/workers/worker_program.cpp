// The worker loop and the running of one Task.
#include "engine/workers/worker_program.h"

#include <Python.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/freeze/frozen_python.h"
#include "engine/pipeline/pipeline.h"
#include "engine/pipeline/py_pipeline_globals.h"
#include "ir/ir_binary.h"

namespace morvel::engine {

namespace {

// The global the seed is handed in: no name a program can write.
constexpr const char* kSeedGlobal = "<nd seed>";

// Takes the pending exception, which clears it, and gives text such as "ValueError: bad value". If
// str() of the exception itself fails, the text stays "unknown error" and that second exception is
// cleared too, so the next task starts without one.
std::string python_error_text() {
    PyObject* raised = PyErr_GetRaisedException();
    std::string text = "unknown error";
    if (raised) {
        py::Ref shown = py::Ref::steal(PyObject_Str(raised));
        const char* utf8 = shown ? PyUnicode_AsUTF8(shown.get()) : nullptr;
        if (utf8) text = fmt::format("{}: {}", Py_TYPE(raised)->tp_name, utf8);
        Py_DECREF(raised);
    }
    PyErr_Clear();
    return text;
}

ir::WorkerResponse failure(std::string message) { return ir::WorkerResponse(ir::WorkerErr{std::move(message)}); }

// `~~(seed, (params) => body)` for two parameters, `~>(seed, ...)` for one: what a batch item does.
ir::IR task_program(const ir::WorkerTask& task, ir::IR body) {
    std::vector<ir::IR> params;
    for (const std::string& name : task.names) params.push_back(ir::IR::make_string(name));
    std::vector<ir::IR> lambda_args;
    // The lambda's arguments are the tuple of parameter names first and the body second.
    lambda_args.push_back(ir::IR::make_tuple(std::move(params)));
    lambda_args.push_back(std::move(body));
    ir::IR lambda = ir::IR::make_op(ir::IROpCode::OpLambda, std::move(lambda_args));
    std::vector<ir::IR> nd_args;
    nd_args.push_back(ir::IR::make_identifier(kSeedGlobal));
    nd_args.push_back(std::move(lambda));
    // Anything but two names becomes a map, so the caller must already have limited the count to
    // one or two.
    const ir::IROpCode opcode = task.names.size() == 2 ? ir::IROpCode::NdRecursion : ir::IROpCode::NdMap;
    std::vector<ir::IR> statement;
    statement.push_back(ir::IR::make_op(opcode, std::move(nd_args)));
    return ir::IR::make_program(std::move(statement));
}

// Both steps can leave a Python exception; it is turned into the error text here, so none is
// pending on return.
Result<void, std::string> set_global(Pipeline& pipeline, const std::string& name, const ir::FrozenValue& value) {
    auto object = frozen_to_python(value);
    if (!object) return err(python_error_text());
    if (!pipeline_set_global(pipeline, name, object->get())) return err(python_error_text());
    return {};
}

// Reads exactly `count` bytes; false at the end of the stream or on an error.
bool read_exactly(int fd, uint8_t* into, size_t count) {
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, into + got, count - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            // A signal can interrupt the wait for a request. Python's handlers run here, and if
            // one raises, as Ctrl-C does, false is returned with the exception set, which is how
            // the loop tells an interrupt from the end of the stream.
            if (PyErr_CheckSignals() < 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

bool write_reply(int fd, const ir::WorkerResponse& reply) {
    // Four bytes are held free for the header, because the length is known only after encoding. A
    // body of 10 bytes makes a frame of 14, and the header says 10.
    ir::ByteBuffer frame(4);
    ir::encode_worker_response_body(reply, frame);
    ir::ByteBuffer header;
    ir::write_frame_header(header, static_cast<uint32_t>(frame.size() - 4));
    std::copy(header.begin(), header.end(), frame.begin());
    size_t put = 0;
    while (put < frame.size()) {
        // A pipe may accept only part of the frame, so writing goes on from the first byte not yet
        // taken.
        const ssize_t n = ::write(fd, frame.data() + put, frame.size() - put);
        if (n > 0) {
            put += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

}  // namespace

// Checks the task, sets its globals, runs the built program and freezes the result. Each failure
// becomes a reply that carries its text, so a bad task does not stop the worker. The globals stay
// in the pipeline afterwards; clearing them between functions is the loop's work.
ir::WorkerResponse run_worker_task(Pipeline& pipeline, const ir::WorkerTask& task) {
    // The first byte tags the kind of code and is not part of the encoded body, so it is skipped
    // before decoding.
    if (task.code.empty() || task.code.front() != 0x01) return failure("task code is not a function body");
    auto body = ir::decode_ir(std::span<const uint8_t>(task.code).subspan(1));
    if (!body) return failure(fmt::format("task code: {}", ir::decode_error_text(body.error())));
    // The count is checked before a global is set, so a task refused here leaves the pipeline's
    // globals alone.
    if (task.names.size() != 1 && task.names.size() != 2)
        return failure(fmt::format("a task's function takes 1 or 2 parameters, not {}", task.names.size()));
    for (const ir::CapturedVariable& variable : task.captured)
        if (auto set = set_global(pipeline, variable.name, variable.value); !set) return failure(set.error());
    if (auto set = set_global(pipeline, kSeedGlobal, task.seed); !set) return failure(set.error());

    auto ran = pipeline.back_half(task_program(task, std::move(*body)), std::nullopt);
    if (!ran) return failure(std::move(ran).error().message);
    // The function may succeed and still return an object that cannot be frozen; that counts as a
    // failed task.
    auto frozen = python_to_frozen(ran->get());
    if (!frozen) return failure(python_error_text());
    return ir::WorkerResponse(ir::WorkerOk{std::move(*frozen)});
}

// An empty result means shutdown, not an error. A body that cannot be decoded still gets a reply,
// since its frame was read whole and the stream is in step for the next one.
std::optional<ir::WorkerResponse> answer_worker_request(Pipeline& pipeline, std::span<const uint8_t> body) {
    auto request = ir::decode_worker_request(body);
    if (!request) return failure(fmt::format("bad request: {}", ir::decode_error_text(request.error())));
    if (std::holds_alternative<ir::WorkerShutdown>(*request)) return std::nullopt;
    if (std::holds_alternative<ir::WorkerPing>(*request)) return ir::WorkerResponse(ir::WorkerPong{});
    return run_worker_task(pipeline, std::get<ir::WorkerTask>(*request));
}

// Serves requests one at a time until the stream ends or a shutdown arrives. It returns 0 for an
// orderly end, 1 for a broken stream or an oversized frame, and 130 when a Python exception
// stopped a read.
int run_worker_loop(int in_fd, int out_fd) {
    Pipeline pipeline;
    std::vector<uint8_t> last_code;
    std::vector<uint8_t> body;
    for (;;) {
        uint8_t header[4];
        // The end of the stream between two frames is the normal way for the other side to leave,
        // whereas further down an end inside a body counts as a failure.
        if (!read_exactly(in_fd, header, 4)) return PyErr_Occurred() ? 130 : 0;
        const uint32_t length = ir::frame_length(header);
        // A frame past the limit cannot be skipped safely: the stream is abandoned.
        if (length > ir::kMaxWorkerFrame) {
            write_reply(out_fd, failure(fmt::format("message too large: {} bytes (max {})", length, ir::kMaxWorkerFrame)));
            return 1;
        }
        body.resize(length);
        if (!read_exactly(in_fd, body.data(), length)) return PyErr_Occurred() ? 130 : 1;
        // A task of another function starts from fresh globals, so nothing of the previous
        // function's captured names answers for a name the new one does not bring.
        auto request = ir::decode_worker_request(body);
        if (request) {
            // Tasks with the same code as the last one keep the pipeline and its globals, so a
            // batch over one function does not pay for a reset per item.
            if (auto* task = std::get_if<ir::WorkerTask>(&*request); task && task->code != last_code) {
                pipeline.reset();
                last_code = task->code;
            }
        }
        std::optional<ir::WorkerResponse> reply = answer_worker_request(pipeline, body);
        // A shutdown is not answered; the loop just ends.
        if (!reply) return 0;
        if (!write_reply(out_fd, *reply)) return 1;
    }
}

}  // namespace morvel::engine
