// The primitive encodings of the compact binary form and their readers, and UTF-8 checking.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "base/utf8.h"
#include "ir/binary_reader.h"
#include "ir/binary_writer.h"
#include "ir_test_helpers.h"

namespace {

using namespace morvel::ir;
using irt::hex;
using irt::to_hex;

// 300 is binary 10 0101100: the low seven bits, 2C, get the continuation bit and become AC, and
// the rest follows as 02. The largest value fills nine groups with 63 bits and leaves one bit for
// a tenth byte, 01.
TEST(Leb128, EncodesSevenBitsPerByteLowGroupFirst) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "00"},
        {1, "01"},
        {127, "7F"},
        {128, "80 01"},
        {300, "AC 02"},
        {16384, "80 80 01"},
        {std::numeric_limits<uint64_t>::max(), "FF FF FF FF FF FF FF FF FF 01"},
    };
    for (auto [value, bytes] : cases) {
        ByteBuffer out;
        write_uleb(out, value);
        EXPECT_EQ(to_hex(out), bytes) << value;
        ByteReader reader(out);
        auto back = reader.read_uleb64();
        ASSERT_TRUE(back.ok()) << value;
        EXPECT_EQ(*back, value);
        // The reader must stop exactly at the last byte; a leftover would shift whatever is read
        // next.
        EXPECT_EQ(reader.remaining(), 0u);
    }
}

TEST(Leb128, ReaderErrors) {
    struct Case {
        const char* bytes;
        DecodeError error;
    };
    // Input that stops while the continuation bit is set is EndOfInput, even after nine full
    // bytes, because a tenth could still complete it. That tenth byte has room for bit 63 only: 02
    // would set bit 64, and 81 asks for an eleventh byte, which is refused although the 00 after
    // it adds nothing.
    const Case cases[] = {
        {"", DecodeError::EndOfInput},
        {"80", DecodeError::EndOfInput},
        {"FF FF FF FF FF FF FF FF FF", DecodeError::EndOfInput},
        {"FF FF FF FF FF FF FF FF FF 02", DecodeError::BadVarint},  // tenth byte above 1
        {"FF FF FF FF FF FF FF FF FF 81 00", DecodeError::BadVarint},
    };
    for (const auto& c : cases) {
        ByteBuffer bytes = hex(c.bytes);
        ByteReader reader(bytes);
        auto r = reader.read_uleb64();
        ASSERT_FALSE(r.ok()) << c.bytes;
        EXPECT_EQ(r.error(), c.error) << c.bytes;
    }
    // A non-minimal encoding is still a valid value.
    ByteBuffer padded = hex("80 80 00");
    // Three groups of zero bits give 0, which the writer encodes as the single byte 00. Accepted
    // input can therefore differ from its own re-encoding.
    ByteReader reader(padded);
    EXPECT_EQ(reader.read_uleb64().value(), 0u);
}

// Four full groups carry 28 bits, so the fifth byte may add four more: 0F completes 0xFFFFFFFF,
// while 10 would set bit 32.
TEST(Leb128, TagsAreAtMostFiveBytes) {
    ByteBuffer max = hex("FF FF FF FF 0F");
    ByteReader ok(max);
    EXPECT_EQ(ok.read_uleb32().value(), 0xFFFFFFFFu);
    ByteBuffer over = hex("FF FF FF FF 10");
    ByteReader bad(over);
    EXPECT_EQ(bad.read_uleb32().error(), DecodeError::BadVarint);
}

// A non-negative n becomes 2n and a negative n becomes -2n - 1, so 2 gives 4 and -2 gives 3. The
// two int64 limits land on the two highest codes, which shows that the mapping covers the whole
// range without overflow.
TEST(ZigZag, MapsSmallMagnitudesToSmallCodes) {
    const std::pair<int64_t, uint64_t> cases[] = {
        {0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {2, 4},
        {std::numeric_limits<int64_t>::max(), std::numeric_limits<uint64_t>::max() - 1},
        {std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max()},
    };
    for (auto [n, z] : cases) {
        EXPECT_EQ(zigzag_encode(n), z) << n;
        EXPECT_EQ(zigzag_decode(z), n) << n;
        ByteBuffer out;
        write_zigzag(out, n);
        ByteReader reader(out);
        EXPECT_EQ(reader.read_zigzag().value(), n);
    }
}

// The bits of 1.0 are 0x3FF0000000000000; with the lowest byte first, F0 3F comes last. The format
// fixes this order whatever the byte order of the host.
TEST(Primitives, DoublesAreLittleEndianBitPatterns) {
    ByteBuffer out;
    write_f64(out, 1.0);
    EXPECT_EQ(to_hex(out), "00 00 00 00 00 00 F0 3F");
    ByteReader reader(out);
    EXPECT_EQ(reader.read_f64().value(), 1.0);
    ByteBuffer short_input = hex("00 00 00");
    ByteReader truncated(short_input);
    EXPECT_EQ(truncated.read_f64().error(), DecodeError::EndOfInput);
}

// The length prefix is a varint that counts bytes, not characters.
TEST(Primitives, StringsAndBytes) {
    ByteBuffer out;
    write_string(out, "abc");
    EXPECT_EQ(to_hex(out), "03 61 62 63");
    ByteReader reader(out);
    EXPECT_EQ(reader.read_string().value(), "abc");

    // Two bytes of payload that are an overlong form of NUL: wrong as text, fine as raw bytes.
    // Reading starts afresh with a second reader, because a reader moves forward through its
    // input.
    ByteBuffer invalid = hex("02 C0 80");
    ByteReader as_text(invalid);
    EXPECT_EQ(as_text.read_string().error(), DecodeError::BadUtf8);
    ByteReader as_bytes(invalid);
    EXPECT_EQ(as_bytes.read_byte_string().value(), std::string("\xC0\x80"));

    // A length far beyond the input fails before anything is allocated.
    ByteBuffer huge = hex("FF FF FF FF FF FF FF FF 7F 61");
    // The first nine bytes form a well-formed varint for 2^63 - 1, so the varint check lets them
    // pass. What stops the read is comparing that length with the one byte that is left.
    ByteReader hostile(huge);
    EXPECT_EQ(hostile.read_byte_string().error(), DecodeError::EndOfInput);
}

// Refusing 02, instead of reading any non-zero byte as true, leaves one encoding for each truth
// value.
TEST(Primitives, BoolsAreZeroOrOne) {
    ByteBuffer bytes = hex("00 01 02");
    ByteReader reader(bytes);
    EXPECT_FALSE(reader.read_bool().value());
    EXPECT_TRUE(reader.read_bool().value());
    EXPECT_EQ(reader.read_bool().error(), DecodeError::BadBool);
}

// The arguments are the claimed count, the input left and the cap. A count above the input left
// gives 0 instead of being cut down: 101 against 100 reserves nothing. A plausible count is
// limited by the cap, so 2^20 against 2^21 gives 32768.
TEST(Primitives, ReservationIsBoundedByInputAndCap) {
    EXPECT_EQ(bounded_reservation(10, 100, 32768), 10u);
    EXPECT_EQ(bounded_reservation(101, 100, 32768), 0u);
    EXPECT_EQ(bounded_reservation(1u << 20, 1u << 21, 32768), 32768u);
    EXPECT_EQ(bounded_reservation(uint64_t{1} << 40, 10, 32768), 0u);
}

// The budget starts at 100 and the first request takes 60 of it. The second asks for 60 with 90
// bytes of input left, which would pass on its own, but gets the remaining 40. Sharing one budget
// keeps many nested containers from each reserving as much as the input would allow.
TEST(Primitives, ReservationsOfOneDecodeShareABudgetOfTheInputSize) {
    ReservationBudget budget(100);
    EXPECT_EQ(budget.take(60, 100, 32768), 60u);
    EXPECT_EQ(budget.take(60, 90, 32768), 40u);  // only what is left of the budget
    EXPECT_EQ(budget.take(5, 80, 32768), 0u);
    EXPECT_EQ(budget.left(), 0u);
}

TEST(DecodeErrorTexts, FixedTextsAndEveryKindHasOne) {
    EXPECT_EQ(decode_error_text(DecodeError::EndOfInput), "Hit the end of buffer, expected more data");
    EXPECT_EQ(decode_error_text(DecodeError::BadBool), "Found a bool that wasn't 0 or 1");
    EXPECT_EQ(decode_error_text(DecodeError::BadUtf8), "Tried to parse invalid utf-8");
    // The loop relies on the enumerators running without gaps from 0 to BadInteger. A kind added
    // after BadInteger is not covered until the bound is moved.
    for (int e = 0; e <= static_cast<int>(DecodeError::BadInteger); ++e)
        EXPECT_FALSE(decode_error_text(static_cast<DecodeError>(e)).empty()) << e;
}

TEST(Utf8, AcceptsWellFormedAndRejectsEverythingElse) {
    // Several rows sit right at a limit: F4 8F BF BF is the last code point and F4 90 80 80 the
    // one after it. Overlong forms and surrogates have the right byte pattern, so a check of lead
    // and continuation bytes alone would let them through.
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC3\xA9", true},                // é
        {"\xE2\x82\xAC", true},            // €
        {"\xF0\x9F\x98\x80", true},        // emoji
        {"\xF4\x8F\xBF\xBF", true},        // U+10FFFF
        {"\x80", false},                   // lone continuation
        {"\xC0\x80", false},               // overlong NUL
        {"\xE0\x80\xAF", false},           // overlong slash
        {"\xED\xA0\x80", false},           // surrogate
        {"\xF4\x90\x80\x80", false},       // above U+10FFFF
        {"\xE2\x82", false},               // truncated
        {"\xF8\x88\x80\x80\x80", false},   // five-byte form
        {"a\xC3", false},
    };
    // The rows are C strings and end at the first NUL, so a real zero byte cannot be tested this
    // way. A failure prints hex, since ill-formed bytes would be unreadable in the log.
    for (auto [text, valid] : cases) EXPECT_EQ(morvel::is_valid_utf8(text), valid) << to_hex(ByteBuffer(text, text + std::strlen(text)));
}

}  // namespace
