// morvel::abi::HashKey: the key form of plugin-side dict and set entries. Ints, bools, integral
// doubles and big integers that fit 64 bits are one numeric group and compare and hash by their
// integer value, so 1, 1.0, true and a big integer 1 are one key. A key owns its references
// (str and big-integer blocks, the shared array of a tuple key).
#pragma once

#include <gmp.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "abi/plugin_error.h"
#include "abi/value.h"
#include "base/result.h"
#include "base/siphash.h"

namespace morvel::abi {

struct KeyArray;

class HashKey {
public:
    enum class Kind : uint8_t { Int, Float, Bool, None, Enum, Str, BigInt, Tuple, Complex };

    HashKey() : kind_(Kind::None) {}
    static HashKey int_key(int64_t n);
    static HashKey float_key(double d);
    static HashKey bool_key(bool b);
    static HashKey none_key() { return HashKey(); }
    static HashKey enum_key(uint32_t symbol);
    // Share the block of a str or big-integer word (its strong count + 1).
    static HashKey str_key(Value str);
    static HashKey bigint_key(Value bigint);
    static HashKey tuple_key(std::vector<HashKey> items);
    static HashKey complex_key(double real, double imag);

    HashKey(const HashKey& other);
    HashKey(HashKey&& other) noexcept;
    HashKey& operator=(HashKey other) noexcept;
    ~HashKey() { reset(); }

    // Releases what the key holds; the key becomes None.
    void reset();

    Kind kind() const { return kind_; }
    int64_t int_value() const { return payload_.integer; }
    double float_value() const { return payload_.real; }
    bool bool_value() const { return payload_.boolean; }
    uint32_t enum_value() const { return payload_.symbol; }
    std::string_view str_text() const;
    const __mpz_struct* bigint() const { return static_cast<const __mpz_struct*>(payload_.block); }
    std::span<const HashKey> tuple_items() const;
    double complex_real() const { return payload_.complex.real; }
    double complex_imag() const { return payload_.complex.imag; }

    // The integer of a key in the numeric group that fits 64 bits: Int and Bool always, a
    // finite integral Float of magnitude below 2^63, a BigInt in -2^63 .. 2^63 - 1.
    std::optional<int64_t> fitting_integer() const;

private:
    friend Value hash_key_to_value(const HashKey& key);

    union Payload {
        int64_t integer;
        double real;
        bool boolean;
        uint32_t symbol;
        const void* block;  // str payload, GMP integer, or KeyArray
        struct {
            double real;
            double imag;
        } complex;
    };

    Kind kind_;
    Payload payload_{};
};

// The key of a word, or the TypeError "unhashable type: '{}'" naming its type. A tuple's first
// unhashable item decides the error.
morvel::Result<HashKey, PluginError> to_hash_key(Value v);

// Writes the key's bytes into the hasher; equal keys write equal bytes.
void hash_key_hash(const HashKey& key, morvel::hashing::SipHasher13& hasher);

// Whether two keys are the same key.
bool hash_key_cmp(const HashKey& a, const HashKey& b);

// A new word for the key, owned by the caller (str and big-integer keys share their block).
Value hash_key_to_value(const HashKey& key);

}  // namespace morvel::abi
