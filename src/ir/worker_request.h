// Requests from the native worker pool to a worker process, in the compact binary form, and
// their framing on the worker's input stream: a 4-byte little-endian body length, then the
// body.
#pragma once

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "ir/binary_reader.h"
#include "ir/binary_writer.h"
#include "ir/frozen_value.h"

namespace morvel::ir {

struct CapturedVariable {
    std::string name;
    FrozenValue value;
};

// Run the code once with the captured variables bound and the seed as argument.
struct WorkerTask {
    ByteBuffer code;
    std::vector<CapturedVariable> captured;
    std::vector<std::string> names;
    FrozenValue seed;
};

struct WorkerShutdown {};
struct WorkerPing {};

// The variant index is the request's tag: 0 Task, 1 Shutdown, 2 Ping.
using WorkerRequest = std::variant<WorkerTask, WorkerShutdown, WorkerPing>;

struct IoError {
    int code = 0;  // errno value
    std::string message;
};

// The worker's buffered output stream.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual Result<void, IoError> write_all(std::span<const uint8_t> bytes) = 0;
    virtual Result<void, IoError> flush() = 0;
};

// Appends the request body (tag, then the Task fields).
void encode_worker_request_body(const WorkerRequest& request, ByteBuffer& out);

// The body of a Task up to its seed: what every Task of one batch shares, so a batch encodes it
// once and appends each seed's frozen bytes. `captured_values` holds each captured value
// already in its frozen binary form, in the order of `captured_names`.
void encode_worker_task_prefix(std::span<const uint8_t> code, std::span<const std::string> captured_names,
                               std::span<const ByteBuffer> captured_values, std::span<const std::string> names,
                               ByteBuffer& out);

// One request from the front of `body` (what a worker reads); bytes after it are ignored. Every
// length and count is checked against the input and the frozen values keep their depth bound.
DecodeResult<WorkerRequest> decode_worker_request(std::span<const uint8_t> body);

// Writes the length-prefixed request, then flushes. A body that does not fit the 32-bit
// length fails with EMSGSIZE before anything is written; write and flush errors come back
// unchanged.
Result<void, IoError> encode_worker_request(const WorkerRequest& request, ByteStream& writer);

}  // namespace morvel::ir
