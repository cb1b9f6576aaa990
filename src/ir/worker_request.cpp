// Encoding and framing of worker requests.
#include "ir/worker_request.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "ir/frozen_binary.h"

namespace morvel::ir {

void encode_worker_request_body(const WorkerRequest& request, ByteBuffer& out) {
    write_uleb(out, request.index());
    const auto* task = std::get_if<WorkerTask>(&request);
    if (!task) return;
    write_string(out, std::string_view(reinterpret_cast<const char*>(task->code.data()), task->code.size()));
    write_uleb(out, task->captured.size());
    for (const auto& variable : task->captured) {
        write_string(out, variable.name);
        encode_frozen(variable.value, out);
    }
    write_uleb(out, task->names.size());
    for (const auto& name : task->names) write_string(out, name);
    encode_frozen(task->seed, out);
}

Result<void, IoError> encode_worker_request(const WorkerRequest& request, ByteStream& writer) {
    ByteBuffer body;
    encode_worker_request_body(request, body);
    if (body.size() > std::numeric_limits<uint32_t>::max())
        return err(IoError{EMSGSIZE, "worker request larger than the 4-byte frame length allows"});
    const auto length = static_cast<uint32_t>(body.size());
    const std::array<uint8_t, 4> header{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    if (auto r = writer.write_all(header); !r) return r;
    if (auto r = writer.write_all(body); !r) return r;
    return writer.flush();
}

}  // namespace morvel::ir
