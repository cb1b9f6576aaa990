// Encoding, decoding and debug text of worker replies.
#include "ir/worker_response.h"

#include "ir/debug_format.h"
#include "ir/frozen_binary.h"

namespace morvel::ir {

// Encodes, decodes and prints worker replies. The variant index is the tag and decides the
// payload: a frozen value, a message, or nothing for a pong. The decoder repeats these indices as
// case numbers, so reordering the variant means changing its switch too. Both work on the body
// alone, without the frame header.
void encode_worker_response_body(const WorkerResponse& response, ByteBuffer& out) {
    write_uleb(out, response.index());
    if (const auto* ok = std::get_if<WorkerOk>(&response)) encode_frozen(ok->result, out);
    if (const auto* failed = std::get_if<WorkerErr>(&response)) write_string(out, failed->message);
}

DecodeResult<WorkerResponse> decode_worker_response(std::span<const uint8_t> body) {
    ByteReader reader(body);
    MORVEL_TRY_ASSIGN(uint32_t tag, reader.read_uleb32());
    switch (tag) {
    case 0: {
        MORVEL_TRY_ASSIGN(FrozenValue result, decode_frozen(reader));
        return WorkerResponse(WorkerOk{std::move(result)});
    }
    case 1: {
        MORVEL_TRY_ASSIGN(std::string message, reader.read_string());
        return WorkerResponse(WorkerErr{std::move(message)});
    }
    case 2: return WorkerResponse(WorkerPong{});
    // Tags from 3 up end here as an error value.
    default: return err(DecodeError::BadTag);
    }
}

std::string worker_response_debug_text(const WorkerResponse& response) {
    if (const auto* ok = std::get_if<WorkerOk>(&response)) return "Ok(" + frozen_debug_text(ok->result) + ")";
    if (const auto* failed = std::get_if<WorkerErr>(&response)) {
        std::string out = "Err(";
        append_debug_quoted(out, failed->message);
        out += ")";
        return out;
    }
    // Only the third alternative is left once Ok and Err are ruled out.
    return "Pong";
}

}  // namespace morvel::ir
