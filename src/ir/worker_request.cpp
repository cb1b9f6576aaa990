// Encoding and framing of worker requests.
#include "ir/worker_request.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "ir/frozen_binary.h"

namespace morvel::ir {

// Turns worker requests into bytes and back. A body starts with the variant index as its tag; a
// task adds its code, captured variables, names and seed, while the other two requests are the tag
// alone. encode_worker_request puts a length header before that body and sends both, whereas
// decode_worker_request expects the body without the header. The task layout is written both here
// and in encode_worker_task_prefix and read by decode_task, so all three have to change together.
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

void encode_worker_task_prefix(std::span<const uint8_t> code, std::span<const std::string> captured_names,
                               std::span<const ByteBuffer> captured_values, std::span<const std::string> names,
                               ByteBuffer& out) {
    // The tag of WorkerTask, written as a literal because there is no variant here to ask for its
    // index.
    write_uleb(out, 0);
    write_string(out, std::string_view(reinterpret_cast<const char*>(code.data()), code.size()));
    write_uleb(out, captured_names.size());
    // One index walks both spans, so captured_values needs at least as many entries as
    // captured_names.
    for (size_t i = 0; i < captured_names.size(); ++i) {
        write_string(out, captured_names[i]);
        out.insert(out.end(), captured_values[i].begin(), captured_values[i].end());
    }
    write_uleb(out, names.size());
    // The output stops before the seed; its frozen bytes must follow directly, since decode_task
    // reads them right after the last name.
    for (const auto& name : names) write_string(out, name);
}

namespace {

// Runs after the caller has consumed the tag. The first read that fails ends the decoding, so a
// partly filled task is never returned.
DecodeResult<WorkerTask> decode_task(ByteReader& reader) {
    WorkerTask task;
    MORVEL_TRY_ASSIGN(std::string code, reader.read_byte_string());
    task.code.assign(code.begin(), code.end());
    // Both reservations draw on this one budget, because a count in the input is only a claim. The
    // loops still run to the full count and return at the first failed read.
    ReservationBudget budget(reader.remaining());
    MORVEL_TRY_ASSIGN(uint64_t captured_count, reader.read_uleb64());
    task.captured.reserve(budget.take(captured_count, reader.remaining(), 4096));
    for (uint64_t i = 0; i < captured_count; ++i) {
        MORVEL_TRY_ASSIGN(std::string name, reader.read_string());
        MORVEL_TRY_ASSIGN(FrozenValue value, decode_frozen(reader));
        task.captured.push_back(CapturedVariable{std::move(name), std::move(value)});
    }
    MORVEL_TRY_ASSIGN(uint64_t name_count, reader.read_uleb64());
    task.names.reserve(budget.take(name_count, reader.remaining(), 4096));
    for (uint64_t i = 0; i < name_count; ++i) {
        MORVEL_TRY_ASSIGN(std::string name, reader.read_string());
        task.names.push_back(std::move(name));
    }
    MORVEL_TRY_ASSIGN(task.seed, decode_frozen(reader));
    return task;
}

}  // namespace

DecodeResult<WorkerRequest> decode_worker_request(std::span<const uint8_t> body) {
    ByteReader reader(body);
    MORVEL_TRY_ASSIGN(uint32_t tag, reader.read_uleb32());
    switch (tag) {
    case 0: {
        MORVEL_TRY_ASSIGN(WorkerTask task, decode_task(reader));
        return WorkerRequest(std::move(task));
    }
    case 1: return WorkerRequest(WorkerShutdown{});
    case 2: return WorkerRequest(WorkerPing{});
    default: return err(DecodeError::BadTag);
    }
}

Result<void, IoError> encode_worker_request(const WorkerRequest& request, ByteStream& writer) {
    ByteBuffer body;
    encode_worker_request_body(request, body);
    // Has to come before the narrowing cast: a body of 2^32 + 5 bytes would otherwise be announced
    // as 5 bytes long.
    if (body.size() > std::numeric_limits<uint32_t>::max())
        return err(IoError{EMSGSIZE, "worker request larger than the 4-byte frame length allows"});
    const auto length = static_cast<uint32_t>(body.size());
    // Lowest byte first: a length of 300 (0x12C) becomes 2C 01 00 00.
    const std::array<uint8_t, 4> header{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    if (auto r = writer.write_all(header); !r) return r;
    if (auto r = writer.write_all(body); !r) return r;
    return writer.flush();
}

}  // namespace morvel::ir
