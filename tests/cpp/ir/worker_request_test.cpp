// Worker requests: body bytes, the 4-byte length frame, and I/O errors passed through.
#include <gtest/gtest.h>

#include <cerrno>

#include "ir/worker_request.h"
#include "ir_test_helpers.h"

namespace {

using namespace morvel;
using namespace morvel::ir;
using irt::to_hex;

// Records what is written; can be told to fail on the nth write or on flush.
class RecordingStream final : public ByteStream {
public:
    // Zero-based index into calls of the write that should fail; -1 matches no call.
    int fail_write_at = -1;
    bool fail_flush = false;
    ByteBuffer written;
    // Logs each attempt in order, including those that fail, so a test can see where the encoder
    // stopped.
    std::vector<std::string> calls;

    Result<void, IoError> write_all(std::span<const uint8_t> bytes) override {
        calls.push_back("write");
        // The call is already logged, so size() - 1 is its own index. A failing write returns
        // before it stores a byte.
        if (static_cast<int>(calls.size()) - 1 == fail_write_at) return err(IoError{EPIPE, "broken pipe"});
        written.insert(written.end(), bytes.begin(), bytes.end());
        return {};
    }
    Result<void, IoError> flush() override {
        calls.push_back("flush");
        if (fail_flush) return err(IoError{EIO, "flush failed"});
        return {};
    }
};

WorkerRequest sample_task() {
    WorkerTask task;
    task.code = {0xAA, 0xBB};
    task.captured.push_back({"x", FrozenValue::make_int(1)});
    task.names = {"a"};
    task.seed = FrozenValue::none();
    return task;
}

TEST(WorkerRequest, BodiesStartWithTheirTag) {
    ByteBuffer body;
    encode_worker_request_body(sample_task(), body);
    // The tag 00, two code bytes, one captured variable "x" (01 78) with the int 1 (00 02), one
    // name "a" (01 61), and 04 for the none seed.
    EXPECT_EQ(to_hex(body), "00 02 AA BB 01 01 78 00 02 01 01 61 04");
    // The encoder appends, so the buffer is emptied before each new body.
    body.clear();
    encode_worker_request_body(WorkerShutdown{}, body);
    EXPECT_EQ(to_hex(body), "01");
    body.clear();
    encode_worker_request_body(WorkerPing{}, body);
    EXPECT_EQ(to_hex(body), "02");
}

TEST(WorkerRequest, FramesAreLengthThenBodyThenFlush) {
    RecordingStream stream;
    ASSERT_TRUE(encode_worker_request(sample_task(), stream).ok());
    // The body is 13 bytes long, hence 0D 00 00 00 in front of it. The length does not count its
    // own four bytes.
    EXPECT_EQ(to_hex(stream.written), "0D 00 00 00 00 02 AA BB 01 01 78 00 02 01 01 61 04");
    // The header and the body are separate writes. The failure test below relies on this when it
    // picks write 0 or write 1.
    EXPECT_EQ(stream.calls, (std::vector<std::string>{"write", "write", "flush"}));
    RecordingStream ping;
    ASSERT_TRUE(encode_worker_request(WorkerPing{}, ping).ok());
    EXPECT_EQ(to_hex(ping.written), "01 00 00 00 02");
}

TEST(WorkerRequest, WriteAndFlushErrorsComeBackUnchanged) {
    RecordingStream header_fails;
    header_fails.fail_write_at = 0;
    auto r1 = encode_worker_request(WorkerShutdown{}, header_fails);
    ASSERT_FALSE(r1.ok());
    EXPECT_EQ(r1.error().code, EPIPE);
    // The encoder stops at the first error: neither the body nor a flush follows a failed header.
    EXPECT_EQ(header_fails.calls.size(), 1u);

    RecordingStream body_fails;
    body_fails.fail_write_at = 1;
    auto r2 = encode_worker_request(WorkerShutdown{}, body_fails);
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error().message, "broken pipe");
    // Two write attempts and no flush after the second one fails.
    EXPECT_EQ(body_fails.calls.size(), 2u);

    RecordingStream flush_fails;
    flush_fails.fail_flush = true;
    // Both writes succeed here, so the error can only come from the flush, whose result must be
    // returned too.
    auto r3 = encode_worker_request(WorkerPing{}, flush_fails);
    ASSERT_FALSE(r3.ok());
    EXPECT_EQ(r3.error().code, EIO);
}

}  // namespace
