// The messages between the native worker pool and its workers: every request and reply kind
// survives its round trip, the shared Task prefix gives the bytes of a whole Task, replies show
// in their debug form, and both decoders refuse malformed and mutated bodies with an error
// value, never a crash (this file also runs under the sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "ir/frozen_binary.h"
#include "ir/worker_request.h"
#include "ir/worker_response.h"
#include "ir_samples.h"
#include "ir_test_helpers.h"

namespace {

using namespace morvel;
using namespace morvel::ir;
using irt::to_hex;

// encode_frozen writes to the end of the buffer, so a fresh one holds exactly this value.
ByteBuffer frozen_bytes(const FrozenValue& value) {
    ByteBuffer out;
    encode_frozen(value, out);
    return out;
}

// Builds a task that varies only in its seed. The code contains a zero byte and one captured name
// contains a two-byte UTF-8 character, so neither may be treated as zero-terminated or plain ASCII
// text.
WorkerTask task_with(FrozenValue seed) {
    WorkerTask task;
    task.code = {0x01, 0x05, 0x00};
    task.captured.push_back({"scale", FrozenValue::make_int(3)});
    task.captured.push_back({"\xC3\xA9tiquette", FrozenValue::make_string("x")});
    task.names = {"n", "recur"};
    task.seed = std::move(seed);
    return task;
}

TEST(WorkerProtocol, EveryTaskSeedSurvivesTheRoundTrip) {
    for (auto& sample : irt::frozen_samples()) {
        // The sample's value is moved into the request, so later comparisons read it back through
        // sent, which refers into that request.
        const WorkerRequest request(task_with(std::move(sample.value)));
        const WorkerTask& sent = std::get<WorkerTask>(request);
        ByteBuffer body;
        encode_worker_request_body(request, body);
        auto decoded = decode_worker_request(body);
        ASSERT_TRUE(decoded.ok()) << sample.name;
        // get_if gives null when the decoded request is of another kind, so the test reports the
        // sample's name instead of throwing.
        const auto* task = std::get_if<WorkerTask>(&*decoded);
        ASSERT_NE(task, nullptr) << sample.name;
        EXPECT_EQ(task->code, sent.code);
        // Has to hold before the loop indexes two captured entries.
        ASSERT_EQ(task->captured.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(task->captured[i].name, sent.captured[i].name);
            EXPECT_TRUE(frozen_identical(task->captured[i].value, sent.captured[i].value));
        }
        EXPECT_EQ(task->names, sent.names);
        EXPECT_TRUE(frozen_identical(task->seed, sent.seed)) << sample.name;
    }
}

TEST(WorkerProtocol, ShutdownAndPingSurviveTheRoundTrip) {
    // These requests consist of a tag alone, so the variant index is all there is to compare.
    for (const WorkerRequest& sent : {WorkerRequest(WorkerShutdown{}), WorkerRequest(WorkerPing{})}) {
        ByteBuffer body;
        encode_worker_request_body(sent, body);
        auto decoded = decode_worker_request(body);
        ASSERT_TRUE(decoded.ok());
        EXPECT_EQ(decoded->index(), sent.index());
    }
}

// Everything in a Task body before the seed can be encoded once and reused: appending an encoded
// seed to that prefix has to give the same bytes as encoding the whole task.
TEST(WorkerProtocol, TheSharedPrefixAndASeedMakeTheWholeTask) {
    const WorkerRequest request(task_with(FrozenValue::make_list({})));
    const WorkerTask& task = std::get<WorkerTask>(request);
    std::vector<std::string> names;
    std::vector<ByteBuffer> values;
    // The prefix encoder takes names and already encoded values in two parallel vectors, so entry
    // i of each must belong to the same variable.
    for (const auto& variable : task.captured) {
        names.push_back(variable.name);
        values.push_back(frozen_bytes(variable.value));
    }
    ByteBuffer joined;
    encode_worker_task_prefix(task.code, names, values, task.names, joined);
    const ByteBuffer seed = frozen_bytes(task.seed);
    // Plain appending works only while the seed is the last field, with nothing between it and the
    // prefix and nothing after it.
    joined.insert(joined.end(), seed.begin(), seed.end());
    ByteBuffer whole;
    encode_worker_request_body(request, whole);
    // Compared as hex so that a failure prints readable bytes.
    EXPECT_EQ(to_hex(joined), to_hex(whole));
}

TEST(WorkerProtocol, EveryReplyKindSurvivesTheRoundTrip) {
    std::vector<WorkerResponse> replies;
    for (auto& sample : irt::frozen_samples()) replies.emplace_back(WorkerOk{std::move(sample.value)});
    replies.emplace_back(WorkerErr{"ZeroDivisionError: division by zero"});
    // An empty error text is still an Err and must not be confused with a missing one.
    replies.emplace_back(WorkerErr{""});
    replies.emplace_back(WorkerPong{});
    for (const WorkerResponse& sent : replies) {
        ByteBuffer body;
        encode_worker_response_body(sent, body);
        auto decoded = decode_worker_response(body);
        ASSERT_TRUE(decoded.ok()) << worker_response_debug_text(sent);
        // Must hold before the std::get below, which throws if the decoded reply is of another
        // kind.
        ASSERT_EQ(decoded->index(), sent.index());
        // For Err this compares the message text. Ok values get the stricter frozen_identical
        // check below, which does not depend on how values are printed.
        EXPECT_EQ(worker_response_debug_text(*decoded), worker_response_debug_text(sent));
        if (const auto* ok = std::get_if<WorkerOk>(&sent)) {
            EXPECT_TRUE(frozen_identical(std::get<WorkerOk>(*decoded).result, ok->result));
        }
    }
}

TEST(WorkerProtocol, RepliesShowInTheirDebugForm) {
    EXPECT_EQ(worker_response_debug_text(WorkerOk{FrozenValue::make_int(5)}), "Ok(Int(5))");
    // Quotes inside the message are escaped, so the message bad "x" appears between its own quotes
    // with a backslash before each inner one.
    EXPECT_EQ(worker_response_debug_text(WorkerErr{"bad \"x\""}), "Err(\"bad \\\"x\\\"\")");
    EXPECT_EQ(worker_response_debug_text(WorkerPong{}), "Pong");
}

TEST(WorkerProtocol, FrameHeadersAreLittleEndianLengths) {
    ByteBuffer header;
    // 0x4000000 is 67108864 bytes, or 64 MiB, and equals kMaxWorkerFrame. With the lowest byte
    // first its single nonzero byte comes last.
    write_frame_header(header, 0x4000000);
    EXPECT_EQ(to_hex(header), "00 00 00 04");
    EXPECT_EQ(frame_length(header.data()), kMaxWorkerFrame);
}

// A body together with the exact error it should give, so a refusal for the wrong reason also
// fails.
struct BadBody {
    const char* name;
    ByteBuffer body;
    DecodeError error;
};

TEST(WorkerProtocol, MalformedRepliesAreRefused) {
    // In the row past 32 bits, four varint bytes carry 28 bits, which leaves 4 for the fifth, and
    // 0x7F needs 7. "Err cut short" announces five bytes and supplies two. In the UTF-8 row 0xC3
    // needs a continuation byte from 0x80 to 0xBF, and 0x28 is not one.
    const std::vector<BadBody> cases = {
        {"empty", {}, DecodeError::EndOfInput},
        {"unknown tag", {0x03}, DecodeError::BadTag},
        {"tag past 32 bits", {0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, DecodeError::BadVarint},
        {"Ok without a value", {0x00}, DecodeError::EndOfInput},
        {"Ok of an unknown value tag", {0x00, 0x0A}, DecodeError::BadTag},
        {"Err cut short", {0x01, 0x05, 'a', 'b'}, DecodeError::EndOfInput},
        {"Err not UTF-8", {0x01, 0x02, 0xC3, 0x28}, DecodeError::BadUtf8},
    };
    for (const BadBody& bad : cases) {
        auto decoded = decode_worker_response(bad.body);
        ASSERT_FALSE(decoded.ok()) << bad.name;
        EXPECT_EQ(decoded.error(), bad.error) << bad.name;
    }
}

TEST(WorkerProtocol, MalformedRequestsAreRefused) {
    // The fields come in the order tag, code, captured variables, names, seed. The huge count
    // decodes to 4294967295, which fits in 32 bits, so it is refused because the entries are
    // missing and not as a bad varint. Reserving room from the count alone would ask for billions
    // of entries. The last row has three empty fields and then stops where the seed should begin.
    const std::vector<BadBody> cases = {
        {"empty", {}, DecodeError::EndOfInput},
        {"unknown tag", {0x07}, DecodeError::BadTag},
        {"Task without code", {0x00}, DecodeError::EndOfInput},
        {"code longer than the body", {0x00, 0x09, 0x01}, DecodeError::EndOfInput},
        {"captured name not UTF-8", {0x00, 0x00, 0x01, 0x01, 0xFF, 0x04}, DecodeError::BadUtf8},
        {"huge captured count", {0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, DecodeError::EndOfInput},
        {"no seed", {0x00, 0x00, 0x00, 0x00}, DecodeError::EndOfInput},
    };
    for (const BadBody& bad : cases) {
        auto decoded = decode_worker_request(bad.body);
        // error() is read only after the decoder is known to have refused the body.
        ASSERT_FALSE(decoded.ok()) << bad.name;
        EXPECT_EQ(decoded.error(), bad.error) << bad.name;
    }
}

TEST(WorkerProtocol, DeeplyNestedValuesAreRefusedNotRecursedInto) {
    // The first byte is the Ok tag, each 0x05 0x01 pair opens a list of one item, and the final
    // 0x04 fills the innermost list. The body is therefore complete, and depth is the only reason
    // to refuse it.
    ByteBuffer body = {0x00};
    for (int i = 0; i < 100000; ++i) body.insert(body.end(), {0x05, 0x01});  // list of one list ...
    body.push_back(0x04);
    auto decoded = decode_worker_response(body);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), DecodeError::TooDeep);
}

// Fixed seed: the same inputs on every run.
ByteBuffer mutated(std::mt19937_64& engine, ByteBuffer bytes) {
    // Makes one to four edits. The engine is passed by reference, so successive calls continue one
    // random sequence, while the bytes are a private copy.
    for (uint64_t edits = 1 + engine() % 4; edits > 0; --edits) {
        // An empty buffer uses position 0, which avoids a remainder by zero. Earlier edits may
        // have emptied it.
        const uint64_t at = bytes.empty() ? 0 : engine() % bytes.size();
        switch (engine() % 5) {
        case 0: if (!bytes.empty()) bytes[at] = static_cast<uint8_t>(engine()); break;
        // Flips a single bit, which gives near misses such as a neighbouring tag or a slightly
        // wrong length.
        case 1: if (!bytes.empty()) bytes[at] ^= static_cast<uint8_t>(1u << (engine() % 8)); break;
        // Needs no check for an empty buffer, because inserting at the beginning is valid there.
        // This is also how an emptied buffer can grow again.
        case 2: bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), static_cast<uint8_t>(engine())); break;
        case 3: if (!bytes.empty()) bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(at)); break;
        // Position at is below the size, so this cuts off the tail from there on. An empty buffer
        // stays empty.
        case 4: bytes.resize(at); break;
        }
    }
    return bytes;
}

// Whatever a decoder accepts encodes again to a body it accepts the same way.
template <class Message, class Decode, class Encode>
size_t fuzz_decoder(uint64_t seed, const std::vector<ByteBuffer>& samples, Decode decode, Encode encode) {
    std::mt19937_64 engine(seed);
    size_t accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        // samples must not be empty, since its size is the divisor. Each round starts from an
        // unedited sample, so damage does not build up over the rounds.
        const ByteBuffer input = mutated(engine, samples[engine() % samples.size()]);
        auto decoded = decode(input);
        // Refusing an input is a valid outcome. Only accepted ones go on to the consistency check.
        if (!decoded.ok()) continue;
        ++accepted;
        // The first re-encoding is compared with the second and not with the input, so the
        // encoder's own output has to be stable while the mutated input may differ from it.
        ByteBuffer again;
        encode(*decoded, again);
        auto second = decode(again);
        EXPECT_TRUE(second.ok()) << to_hex(input);
        // Without a second message there is nothing to encode, and the failure has already been
        // recorded.
        if (!second.ok()) continue;
        ByteBuffer third;
        encode(*second, third);
        EXPECT_EQ(to_hex(third), to_hex(again)) << to_hex(input);
    }
    // Returned so that the caller can check that enough inputs got past the decoder.
    return accepted;
}

TEST(WorkerProtocol, MutatedRepliesNeverCrashTheDecoder) {
    std::vector<ByteBuffer> samples;
    for (auto& sample : irt::frozen_samples()) {
        ByteBuffer body;
        encode_worker_response_body(WorkerOk{std::move(sample.value)}, body);
        samples.push_back(std::move(body));
    }
    ByteBuffer err_body;
    encode_worker_response_body(WorkerErr{"worker text"}, err_body);
    samples.push_back(err_body);
    // Message appears in none of the parameters and cannot be deduced, so it is named here. The
    // decoder and encoder types follow from the lambdas.
    const size_t accepted = fuzz_decoder<WorkerResponse>(
        0x776F726B657201, samples, [](const ByteBuffer& b) { return decode_worker_response(b); },
        [](const WorkerResponse& r, ByteBuffer& out) { encode_worker_response_body(r, out); });
    // The mutations must reach the accepting paths too, or the test proves little.
    EXPECT_GT(accepted, 400u);
}

TEST(WorkerProtocol, MutatedTasksNeverCrashTheWorkersDecoder) {
    // The bodies share the same code, captured variables and names, so edits land in the common
    // prefix as well as in the varying seeds.
    std::vector<ByteBuffer> samples;
    for (auto& sample : irt::frozen_samples()) {
        ByteBuffer body;
        encode_worker_request_body(task_with(std::move(sample.value)), body);
        samples.push_back(std::move(body));
    }
    const size_t accepted = fuzz_decoder<WorkerRequest>(
        0x776F726B657202, samples, [](const ByteBuffer& b) { return decode_worker_request(b); },
        [](const WorkerRequest& r, ByteBuffer& out) { encode_worker_request_body(r, out); });
    // More than one in sixteen of the 4000 rounds must be accepted, or the re-encoding check would
    // hardly run.
    EXPECT_GT(accepted, 250u);
}

}  // namespace
