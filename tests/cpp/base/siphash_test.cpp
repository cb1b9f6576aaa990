/*
 * Checks the streaming SipHash-1-3 and 2-4 hashers and their one-shot functions in two stages.
 * Published vectors first pin the hashers and a separate plain implementation for messages of 0 to
 * 63 bytes. The plain version then serves as the oracle for random keys, longer messages and
 * arbitrary chunk sizes. Further tests cover integer writes and the influence of both key halves.
 */
#include "base/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using morvel::hashing::SipHasher13;
using morvel::hashing::SipHasher24;
using morvel::hashing::SipKey;
using morvel::hashing::sip_key_from_bytes;
using morvel::hashing::siphash_1_3;
using morvel::hashing::siphash_2_4;

// The published tables: key 00 01 .. 0f, message 00 01 .. (n - 1) for n = 0 .. 63.
// SipHash-2-4 from the reference implementation's vectors; SipHash-1-3 from the table that
// Rust's SipHasher13 is tested against (their low halves are also Linux's hsiphash vectors).
const uint64_t kSipHash24Vectors[64] = {
    0x726fdb47dd0e0e31ull, 0x74f839c593dc67fdull, 0x0d6c8009d9a94f5aull, 0x85676696d7fb7e2dull,
    0xcf2794e0277187b7ull, 0x18765564cd99a68dull, 0xcbc9466e58fee3ceull, 0xab0200f58b01d137ull,
    0x93f5f5799a932462ull, 0x9e0082df0ba9e4b0ull, 0x7a5dbbc594ddb9f3ull, 0xf4b32f46226bada7ull,
    0x751e8fbc860ee5fbull, 0x14ea5627c0843d90ull, 0xf723ca908e7af2eeull, 0xa129ca6149be45e5ull,
    0x3f2acc7f57c29bdbull, 0x699ae9f52cbe4794ull, 0x4bc1b3f0968dd39cull, 0xbb6dc91da77961bdull,
    0xbed65cf21aa2ee98ull, 0xd0f2cbb02e3b67c7ull, 0x93536795e3a33e88ull, 0xa80c038ccd5ccec8ull,
    0xb8ad50c6f649af94ull, 0xbce192de8a85b8eaull, 0x17d835b85bbb15f3ull, 0x2f2e6163076bcfadull,
    0xde4daaaca71dc9a5ull, 0xa6a2506687956571ull, 0xad87a3535c49ef28ull, 0x32d892fad841c342ull,
    0x7127512f72f27cceull, 0xa7f32346f95978e3ull, 0x12e0b01abb051238ull, 0x15e034d40fa197aeull,
    0x314dffbe0815a3b4ull, 0x027990f029623981ull, 0xcadcd4e59ef40c4dull, 0x9abfd8766a33735cull,
    0x0e3ea96b5304a7d0ull, 0xad0c42d6fc585992ull, 0x187306c89bc215a9ull, 0xd4a60abcf3792b95ull,
    0xf935451de4f21df2ull, 0xa9538f0419755787ull, 0xdb9acddff56ca510ull, 0xd06c98cd5c0975ebull,
    0xe612a3cb9ecba951ull, 0xc766e62cfcadaf96ull, 0xee64435a9752fe72ull, 0xa192d576b245165aull,
    0x0a8787bf8ecb74b2ull, 0x81b3e73d20b49b6full, 0x7fa8220ba3b2eceaull, 0x245731c13ca42499ull,
    0xb78dbfaf3a8d83bdull, 0xea1ad565322a1a0bull, 0x60e61c23a3795013ull, 0x6606d7e446282b93ull,
    0x6ca4ecb15c5f91e1ull, 0x9f626da15c9625f3ull, 0xe51b38608ef25f57ull, 0x958a324ceb064572ull,
};

const uint64_t kSipHash13Vectors[64] = {
    0xabac0158050fc4dcull, 0xc9f49bf37d57ca93ull, 0x82cb9b024dc7d44dull, 0x8bf80ab8e7ddf7fbull,
    0xcf75576088d38328ull, 0xdef9d52f49533b67ull, 0xc50d2b50c59f22a7ull, 0xd3927d989bb11140ull,
    0x369095118d299a8eull, 0x25a48eb36c063de4ull, 0x79de85ee92ff097full, 0x70c118c1f94dc352ull,
    0x78a384b157b4d9a2ull, 0x306f760c1229ffa7ull, 0x605aa111c0f95d34ull, 0xd320d86d2a519956ull,
    0xcc4fdd1a7d908b66ull, 0x9cf2689063dbd80cull, 0x8ffc389cb473e63eull, 0xf21f9de58d297d1cull,
    0xc0dc2f46a6cce040ull, 0xb992abfe2b45f844ull, 0x7ffe7b9ba320872eull, 0x525a0e7fdae6c123ull,
    0xf464aeb267349c8cull, 0x45cd5928705b0979ull, 0x3a3e35e3ca9913a5ull, 0xa91dc74e4ade3b35ull,
    0xfb0bed02ef6cd00dull, 0x88d93cb44ab1e1f4ull, 0x540f11d643c5e663ull, 0x2370dd1f8c21d1bcull,
    0x81157b6c16a7b60dull, 0x4d54b9e57a8ff9bfull, 0x759f12781f2a753eull, 0xcea1a3bebf186b91ull,
    0x2cf508d3ada26206ull, 0xb6101c2da3c33057ull, 0xb3f47496ae3a36a1ull, 0x626b57547b108392ull,
    0xc1d2363299e41531ull, 0x667cc1923f1ad944ull, 0x65704ffec8138825ull, 0x24f280d1c28949a6ull,
    0xc2ca1cedfaf8876bull, 0xc2164bfc9f042196ull, 0xa16e9c9368b1d623ull, 0x49fb169c8b5114fdull,
    0x9f3143f8df074c46ull, 0xc6fdaf2412cc86b3ull, 0x7eaf49d10a52098full, 0x1cf313559d292f9aull,
    0xc44a30dda2f41f12ull, 0x36fae98943a71ed0ull, 0x318fb34c73f0bce6ull, 0xa27abf3670a7e980ull,
    0xb4bcc0db243c6d75ull, 0x23f8d852fdb71513ull, 0x8f035f4da67d8a08ull, 0xd89cd0e5b7e8f148ull,
    0xf6f4e6bcf7a644eeull, 0xaec59ad80f1837f2ull, 0xc3b2f6154b6694e0ull, 0x9d199062b7bbb3a8ull,
};

// The bytes 00 to 0f are read as two little-endian halves, so k0 is 0x0706050403020100 and k1 is
// 0x0f0e0d0c0b0a0908. A key loaded in the other byte order would miss the vectors.
SipKey reference_key() {
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i);
    return sip_key_from_bytes(bytes);
}

std::vector<uint8_t> counting_message(size_t length) {
    std::vector<uint8_t> message(length);
    for (size_t i = 0; i < length; ++i) message[i] = static_cast<uint8_t>(i);
    return message;
}

// A deliberately plain, one-shot SipHash written from the paper's description (pad the
// message with zeros to a multiple of eight bytes minus one, append the length byte, then
// process every word), independent of the streaming hasher under test.
uint64_t plain_siphash(int c_rounds, int d_rounds, SipKey key, const std::vector<uint8_t>& m) {
    // The four state words start as the key halves mixed with SipHash's fixed constants; k0 goes
    // into words 0 and 2, k1 into words 1 and 3.
    uint64_t v[4] = {key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull,
                     key.k0 ^ 0x6c7967656e657261ull, key.k1 ^ 0x7465646279746573ull};
    // The amount must lie between 1 and 63, since a shift by 64 is undefined; the rounds use 13,
    // 16, 17, 21 and 32.
    auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    // One round changes the captured state in place. The statements cannot be reordered freely,
    // because each uses words that earlier ones have just updated.
    auto sipround = [&] {
        v[0] += v[1]; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32);
        v[2] += v[3]; v[3] = rotl(v[3], 16); v[3] ^= v[2];
        v[0] += v[3]; v[3] = rotl(v[3], 21); v[3] ^= v[0];
        v[2] += v[1]; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32);
    };
    std::vector<uint8_t> padded = m;
    while (padded.size() % 8 != 7) padded.push_back(0);
    // The last byte is the message length modulo 256, taken from the unpadded message. Ten bytes
    // get five zeros and then the byte 10, making two words; seven bytes get no zeros; an empty
    // message becomes one word of zeros. The length byte separates messages that differ only in
    // trailing zeros.
    padded.push_back(static_cast<uint8_t>(m.size()));
    for (size_t w = 0; w < padded.size(); w += 8) {
        uint64_t word = 0;
        // Going from byte 7 down to byte 0 leaves the first byte lowest, so the word is
        // little-endian whatever the byte order of the machine.
        for (int i = 7; i >= 0; --i) word = (word << 8) | padded[w + i];
        // The word enters v[3] before the compression rounds and v[0] after them; both steps and
        // their order are part of the algorithm.
        v[3] ^= word;
        for (int r = 0; r < c_rounds; ++r) sipround();
        v[0] ^= word;
    }
    // Marks the start of finalisation, so the closing rounds differ from further compression of a
    // zero word.
    v[2] ^= 0xff;
    for (int r = 0; r < d_rounds; ++r) sipround();
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

// Checks the one-shot function on a whole message and a single hasher that grows by one byte per
// turn. At turn n the hasher holds the bytes 0 to n - 1, so finish comes before the write. As
// writing goes on afterwards, finish must leave the running state untouched.
TEST(SipHash, TwoFourMatchesThePublishedVectors) {
    SipKey key = reference_key();
    SipHasher24 growing(key);
    for (size_t n = 0; n < 64; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(siphash_2_4(key, counting_message(n)), kSipHash24Vectors[n]);
        EXPECT_EQ(growing.finish(), kSipHash24Vectors[n]);  // fed one byte at a time
        growing.write_u8(static_cast<uint8_t>(n));
    }
}

TEST(SipHash, OneThreeMatchesThePublishedVectors) {
    SipKey key = reference_key();
    SipHasher13 growing(key);
    for (size_t n = 0; n < 64; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(siphash_1_3(key, counting_message(n)), kSipHash13Vectors[n]);
        EXPECT_EQ(growing.finish(), kSipHash13Vectors[n]);
        growing.write_u8(static_cast<uint8_t>(n));
    }
}

TEST(SipHash, PlainReferenceAgreesWithThePublishedVectors) {
    // Guards the independent implementation before it is used as the oracle below.
    SipKey key = reference_key();
    // Lengths 0 to 63 reach each possible remainder modulo 8, and so each amount of zero padding,
    // several times.
    for (size_t n = 0; n < 64; ++n) {
        EXPECT_EQ(plain_siphash(2, 4, key, counting_message(n)), kSipHash24Vectors[n]) << n;
        EXPECT_EQ(plain_siphash(1, 3, key, counting_message(n)), kSipHash13Vectors[n]) << n;
    }
}

TEST(SipHash, StreamingInAnyChunksEqualsTheOneShotHash) {
    // The fixed seed makes each run draw the same keys, messages and chunk sizes, so a failing
    // trial can be repeated.
    std::mt19937_64 random(12345);
    for (int trial = 0; trial < 300; ++trial) {
        SipKey key{random(), random()};
        std::vector<uint8_t> message(random() % 200);
        for (uint8_t& byte : message) byte = static_cast<uint8_t>(random());
        SipHasher13 chunks13(key);
        SipHasher24 chunks24(key);
        for (size_t at = 0; at < message.size();) {
            // Chunks are 0 to 11 bytes, so they can be empty, stay inside a word or cross from one
            // into the next. The minimum keeps the last one within the message; an empty chunk
            // leaves the position as it is and the loop draws again.
            size_t chunk = std::min<size_t>(random() % 12, message.size() - at);
            chunks13.write(message.data() + at, chunk);
            chunks24.write(message.data() + at, chunk);
            at += chunk;
        }
        EXPECT_EQ(chunks13.finish(), plain_siphash(1, 3, key, message));
        EXPECT_EQ(chunks24.finish(), plain_siphash(2, 4, key, message));
        EXPECT_EQ(siphash_1_3(key, message), plain_siphash(1, 3, key, message));
    }
}

TEST(SipHash, IntegerWritesAreTheirLittleEndianBytes) {
    SipKey key{0x0123456789abcdefull, 0xfedcba9876543210ull};
    // The leading bytes put the integers at each offset within an 8-byte word, with 8 as the case
    // of a word just completed. At offset 5, the 64-bit write completes one word and leaves five
    // bytes pending; the 32-bit write completes the next and leaves one.
    for (int misalign = 0; misalign < 9; ++misalign) {
        SipHasher13 by_integers(key);
        SipHasher13 by_bytes(key);
        for (int i = 0; i < misalign; ++i) {
            by_integers.write_u8(0xAA);
            by_bytes.write_u8(0xAA);
        }
        by_integers.write_u64_le(0x1122334455667788ull);
        by_integers.write_u32_le(0xDEADBEEFu);
        const uint8_t bytes[] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                                 0xEF, 0xBE, 0xAD, 0xDE};
        by_bytes.write(bytes, sizeof bytes);
        EXPECT_EQ(by_integers.finish(), by_bytes.finish()) << misalign;
    }
}

// Changes one key half at a time, so a hasher that ignored either k0 or k1 would fail.
TEST(SipHash, KeysChangeTheHash) {
    std::vector<uint8_t> message = counting_message(10);
    EXPECT_NE(siphash_1_3(SipKey{0, 0}, message), siphash_1_3(SipKey{1, 0}, message));
    EXPECT_NE(siphash_1_3(SipKey{0, 0}, message), siphash_1_3(SipKey{0, 1}, message));
}

}  // namespace
