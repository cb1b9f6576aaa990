// One-shot SipHash helpers.
#include "base/siphash.h"

namespace morvel::hashing {

SipKey sip_key_from_bytes(const uint8_t (&bytes)[16]) {
    SipKey key;
    for (int i = 0; i < 8; ++i) {
        // Bytes are widened before shifting, since shifts of up to 56 do not fit an int; the OR
        // relies on both halves starting at 0.
        key.k0 |= uint64_t{bytes[i]} << (8 * i);
        key.k1 |= uint64_t{bytes[8 + i]} << (8 * i);
    }
    return key;
}

// Each call builds a fresh hasher, so nothing carries over between hashes.
uint64_t siphash_1_3(SipKey key, std::span<const uint8_t> bytes) {
    SipHasher13 hasher(key);
    hasher.write(bytes);
    return hasher.finish();
}

uint64_t siphash_2_4(SipKey key, std::span<const uint8_t> bytes) {
    SipHasher24 hasher(key);
    hasher.write(bytes);
    return hasher.finish();
}

}  // namespace morvel::hashing
