// Replies of a worker process to the native worker pool, in the compact binary form, and the
// frame limit both directions share. A worker is another program: every reply is decoded with
// the bounds of the frozen-value decoder, and anything that is not exactly one known reply is a
// decoding failure, never a crash.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "ir/binary_reader.h"
#include "ir/binary_writer.h"
#include "ir/frozen_value.h"

namespace morvel::ir {

// The largest frame body either side accepts (this value itself is accepted).
inline constexpr uint32_t kMaxWorkerFrame = 0x4000000;

struct WorkerOk {
    FrozenValue result;
};
struct WorkerErr {
    std::string message;
};
struct WorkerPong {};

// The variant index is the reply's tag: 0 Ok, 1 Err, 2 Pong.
using WorkerResponse = std::variant<WorkerOk, WorkerErr, WorkerPong>;

void encode_worker_response_body(const WorkerResponse& response, ByteBuffer& out);

// One reply from the front of `body`; bytes after it are ignored. An empty body, an unknown
// tag, a truncated payload and invalid UTF-8 are failures.
DecodeResult<WorkerResponse> decode_worker_response(std::span<const uint8_t> body);

// Ok(Int(5)), Err("text"), Pong: the form failure texts show a reply in.
std::string worker_response_debug_text(const WorkerResponse& response);

// The 4-byte little-endian length of a frame header.
inline uint32_t frame_length(const uint8_t* header) {
    return static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
           static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
}

// Appends the header of a frame whose body is `length` bytes.
inline void write_frame_header(ByteBuffer& out, uint32_t length) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(length >> shift));
}

}  // namespace morvel::ir
