// SipHash with a configurable number of compression and finalisation rounds, fed as a byte
// stream. SipHash-1-3 keys the hash tables of plugin-side dicts and sets (random keys) and the
// engine's fixed-key identity hashes (zero keys); SipHash-2-4 is the published reference
// parametrisation the core is checked against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace morvel::hashing {

struct SipKey {
    uint64_t k0 = 0;
    uint64_t k1 = 0;
};

// The key read from 16 bytes, each half little-endian.
SipKey sip_key_from_bytes(const uint8_t (&bytes)[16]);

template <int CompressionRounds, int FinalisationRounds>
class SipHasher {
public:
    explicit SipHasher(SipKey key)
        : v0_(key.k0 ^ 0x736f6d6570736575ull),
          v1_(key.k1 ^ 0x646f72616e646f6dull),
          v2_(key.k0 ^ 0x6c7967656e657261ull),
          v3_(key.k1 ^ 0x7465646279746573ull) {}

    void write(const void* data, size_t length) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        length_ += length;
        if (pending_count_ > 0) {
            while (length > 0 && pending_count_ < 8) {
                pending_ |= uint64_t{*bytes++} << (8 * pending_count_++);
                --length;
            }
            if (pending_count_ < 8) return;
            compress(pending_);
            pending_ = 0;
            pending_count_ = 0;
        }
        for (; length >= 8; length -= 8, bytes += 8) compress(load_le(bytes));
        for (size_t i = 0; i < length; ++i) pending_ |= uint64_t{bytes[i]} << (8 * pending_count_++);
    }
    void write(std::span<const uint8_t> bytes) { write(bytes.data(), bytes.size()); }

    void write_u8(uint8_t byte) { write(&byte, 1); }
    void write_u32_le(uint32_t n) {
        uint8_t bytes[4];
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(n >> (8 * i));
        write(bytes, 4);
    }
    void write_u64_le(uint64_t n) {
        if (pending_count_ == 0) {
            length_ += 8;
            compress(n);
            return;
        }
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(n >> (8 * i));
        write(bytes, 8);
    }

    // The hash of everything written so far; the hasher can go on taking bytes afterwards.
    uint64_t finish() const {
        SipHasher state = *this;
        uint64_t last = (state.length_ << 56) | state.pending_;
        state.compress(last);
        state.v2_ ^= 0xff;
        for (int i = 0; i < FinalisationRounds; ++i) state.round();
        return state.v0_ ^ state.v1_ ^ state.v2_ ^ state.v3_;
    }

private:
    static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    static uint64_t load_le(const uint8_t* p) {
        uint64_t n = 0;
        for (int i = 0; i < 8; ++i) n |= uint64_t{p[i]} << (8 * i);
        return n;
    }

    void round() {
        v0_ += v1_; v1_ = rotl(v1_, 13); v1_ ^= v0_; v0_ = rotl(v0_, 32);
        v2_ += v3_; v3_ = rotl(v3_, 16); v3_ ^= v2_;
        v0_ += v3_; v3_ = rotl(v3_, 21); v3_ ^= v0_;
        v2_ += v1_; v1_ = rotl(v1_, 17); v1_ ^= v2_; v2_ = rotl(v2_, 32);
    }
    void compress(uint64_t m) {
        v3_ ^= m;
        for (int i = 0; i < CompressionRounds; ++i) round();
        v0_ ^= m;
    }

    uint64_t v0_, v1_, v2_, v3_;
    uint64_t pending_ = 0;        // bytes not yet compressed, little-endian
    unsigned pending_count_ = 0;  // 0-7
    uint64_t length_ = 0;         // total bytes written; only its low byte enters the hash
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

uint64_t siphash_1_3(SipKey key, std::span<const uint8_t> bytes);
uint64_t siphash_2_4(SipKey key, std::span<const uint8_t> bytes);

}  // namespace morvel::hashing
