// Hash keys: making them from words, hashing, comparing, and turning them back into words.
#include "abi/hash_key.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "abi/block.h"
#include "abi/boxed.h"
#include "abi/collections.h"
#include "abi/heap_values.h"
#include "abi/value_ops.h"

namespace morvel::abi {

// The shared, immutable item array of a tuple key: a counted block holding the length, then
// the keys.
struct KeyArray {
    // The keys start right behind this field's struct in the same allocation, so the length has to
    // stay correct for as long as the block lives.
    size_t length;
    HashKey* items() { return reinterpret_cast<HashKey*>(this + 1); }
    const HashKey* items() const { return reinterpret_cast<const HashKey*>(this + 1); }
};
// Guarantees that the first key, placed at this + 1, is properly aligned.
static_assert(sizeof(KeyArray) % alignof(HashKey) == 0);

namespace {

// Moves the keys out of the vector, leaving None keys behind, so no reference count changes. The
// block starts with one strong reference, which the caller takes.
KeyArray* new_key_array(std::vector<HashKey>& keys) {
    void* memory = allocate_block_memory(sizeof(KeyArray) + keys.size() * sizeof(HashKey));
    auto* array = new (memory) KeyArray{keys.size()};
    for (size_t i = 0; i < keys.size(); ++i) new (array->items() + i) HashKey(std::move(keys[i]));
    return array;
}

// Only the last holder gets past the first line. Destroying the items may in turn release strings,
// big integers or nested arrays; the memory goes last because the length is read from it.
void release_key_array(const KeyArray* shared) {
    if (!release_block(shared)) return;
    auto* array = const_cast<KeyArray*>(shared);
    for (size_t i = 0; i < array->length; ++i) std::destroy_at(array->items() + i);
    free_block_memory(array);
}

}  // namespace

// Each maker sets kind_ together with the payload_ member that belongs to it; every reader picks
// the member by kind_, so the two must never disagree.
HashKey HashKey::int_key(int64_t n) {
    HashKey key;
    key.kind_ = Kind::Int;
    key.payload_.integer = n;
    return key;
}

HashKey HashKey::float_key(double d) {
    HashKey key;
    key.kind_ = Kind::Float;
    key.payload_.real = d;
    return key;
}

HashKey HashKey::bool_key(bool b) {
    HashKey key;
    key.kind_ = Kind::Bool;
    key.payload_.boolean = b;
    return key;
}

HashKey HashKey::enum_key(uint32_t symbol) {
    HashKey key;
    key.kind_ = Kind::Enum;
    key.payload_.symbol = symbol;
    return key;
}

// Takes its own reference and leaves the caller's alone. Only the payload address is stored; the
// tag is put back from kind_ when a word is needed again, so the argument must really be a string
// word.
HashKey HashKey::str_key(Value str) {
    vm_value_clone(str);
    HashKey key;
    key.kind_ = Kind::Str;
    key.payload_.block = payload_of<const void>(str);
    return key;
}

HashKey HashKey::bigint_key(Value bigint) {
    vm_value_clone(bigint);
    HashKey key;
    key.kind_ = Kind::BigInt;
    key.payload_.block = payload_of<const void>(bigint);
    return key;
}

HashKey HashKey::tuple_key(std::vector<HashKey> items) {
    HashKey key;
    key.kind_ = Kind::Tuple;
    // The array's initial count of 1 becomes this key's reference, so there is no retain here.
    key.payload_.block = new_key_array(items);
    return key;
}

HashKey HashKey::complex_key(double real, double imag) {
    HashKey key;
    key.kind_ = Kind::Complex;
    key.payload_.complex.real = real;
    key.payload_.complex.imag = imag;
    return key;
}

// Three kinds hold a counted block and need one more reference for the copy. Copying a tuple key
// therefore shares its array instead of copying the items.
HashKey::HashKey(const HashKey& other) : kind_(other.kind_), payload_(other.payload_) {
    if (kind_ == Kind::Str || kind_ == Kind::BigInt || kind_ == Kind::Tuple) retain_block(payload_.block);
}

HashKey::HashKey(HashKey&& other) noexcept : kind_(other.kind_), payload_(other.payload_) {
    // Turns the source into a None key so that resetting it later does not release the block a
    // second time.
    other.kind_ = Kind::None;
}

// The parameter is already a copy or a moved key, so swapping is enough; the old contents end up
// in `other` and go away with it. Self-assignment works for the same reason.
HashKey& HashKey::operator=(HashKey other) noexcept {
    std::swap(kind_, other.kind_);
    std::swap(payload_, other.payload_);
    return *this;
}

void HashKey::reset() {
    Kind kind = kind_;
    // Cleared before the release, so a repeated reset() finds nothing left to give back.
    kind_ = Kind::None;
    switch (kind) {
        case Kind::Str: vm_drop(counted_word(Tag::Str, payload_.block)); break;
        case Kind::BigInt: vm_drop(counted_word(Tag::BigInt, payload_.block)); break;
        case Kind::Tuple: release_key_array(static_cast<const KeyArray*>(payload_.block)); break;
        default: break;
    }
}

std::string_view HashKey::str_text() const {
    return static_cast<const StrPayload*>(payload_.block)->text();
}

std::span<const HashKey> HashKey::tuple_items() const {
    auto* array = static_cast<const KeyArray*>(payload_.block);
    return {array->items(), array->length};
}

// Gives the common form in which numbers of different kinds are compared and hashed: 1, 1.0, true
// and a big integer 1 all yield 1, and -0.0 yields 0. Fractions, infinities, NaN and anything too
// large yield none. Changing what fits here changes both hash_key_hash and hash_key_cmp.
std::optional<int64_t> HashKey::fitting_integer() const {
    switch (kind_) {
        case Kind::Int: return payload_.integer;
        case Kind::Bool: return payload_.boolean ? 1 : 0;
        case Kind::Float: {
            double d = payload_.real;
            // 2^63 itself is out: its magnitude is not below 2^63, and neither is -2^63's.
            if (std::isfinite(d) && std::fabs(d) < 9223372036854775808.0 && std::trunc(d) == d)
                return static_cast<int64_t>(d);
            return std::nullopt;
        }
        case Kind::BigInt:
            // The test must come first, because mpz_get_si returns a truncated number when the
            // value does not fit.
            if (mpz_fits_slong_p(bigint())) return static_cast<int64_t>(mpz_get_si(bigint()));
            return std::nullopt;
        default: return std::nullopt;
    }
}

// Only reads the word; the key takes whatever references it needs. A tuple is converted item by
// item, so one unhashable item, such as a list, makes the whole tuple fail with that item's type
// in the message.
morvel::Result<HashKey, PluginError> to_hash_key(Value v) {
    if (is_double(v)) return HashKey::float_key(double_value(v));
    switch (tag_of(v)) {
        case Tag::None: return HashKey::none_key();
        case Tag::Bool: return HashKey::bool_key(bool_value(v));
        case Tag::Int: return HashKey::int_key(small_int_value(v));
        case Tag::Enum: return HashKey::enum_key(low32(v));
        case Tag::Str: return HashKey::str_key(v);
        case Tag::BigInt: return HashKey::bigint_key(v);
        case Tag::Tuple: {
            std::span<const Value> items = vm_tuple(v)->view();
            std::vector<HashKey> keys;
            keys.reserve(items.size());
            for (Value item : items) {
                auto key = to_hash_key(item);
                MORVEL_TRY(key);  // the keys made so far are released with `keys`
                keys.push_back(std::move(key).value());
            }
            return HashKey::tuple_key(std::move(keys));
        }
        case Tag::Boxed:
            // A complex number without an imaginary part becomes a float key, so 2+0i finds the
            // same entry as 2.0 and 2. Other boxed objects fall through to the type error.
            if (const ComplexNumber* number = vm_complex_parts(v)) {
                if (number->imag == 0.0) return HashKey::float_key(number->real);  // 0.0 or -0.0
                return HashKey::complex_key(number->real, number->imag);
            }
            break;
        default: break;
    }
    return morvel::err(PluginError::type_error("unhashable type: '" + std::string(vm_type_name(v)) + "'"));
}

namespace {

// Copies the bit pattern, which tells 0.0 from -0.0 and gives a NaN a fixed value to hash.
uint64_t raw_bits(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

}  // namespace

// Feeds the key to the hasher so that keys equal under hash_key_cmp write the same bytes. Any
// number that fits an int64 writes 0 and then its eight bytes, whatever its kind, so true, 1 and
// 1.0 agree. The other kinds start with a byte of their own.
void hash_key_hash(const HashKey& key, morvel::hashing::SipHasher13& hasher) {
    using Kind = HashKey::Kind;
    if (std::optional<int64_t> integer = key.fitting_integer()) {
        hasher.write_u8(0);
        hasher.write_u64_le(static_cast<uint64_t>(*integer));
        return;
    }
    switch (key.kind()) {
        // Only floats that are fractional, not finite or of magnitude 2^63 and up get this far.
        case Kind::Float:
            hasher.write_u8(1);
            hasher.write_u64_le(raw_bits(key.float_value()));
            return;
        case Kind::BigInt: {
            hasher.write_u8(2);
            // Lower-case digits with a leading "-" when negative; sizeinbase may count one
            // digit too many, hence the strlen.
            std::string digits(mpz_sizeinbase(key.bigint(), 16) + 2, '\0');
            // The 2 extra characters leave room for the sign and the terminating null. For 2^64,
            // which has 17 hex digits, the buffer holds 19 characters and 17 are hashed.
            mpz_get_str(digits.data(), 16, key.bigint());
            hasher.write(digits.data(), std::strlen(digits.c_str()));
            hasher.write_u8(0xFF);
            return;
        }
        case Kind::None: hasher.write_u8(3); return;
        case Kind::Enum:
            hasher.write_u8(4);
            hasher.write_u32_le(key.enum_value());
            return;
        case Kind::Str: {
            hasher.write_u8(5);
            std::string_view text = key.str_text();
            hasher.write(text.data(), text.size());
            // Marks the end of the text, so strings that follow each other in a tuple do not run
            // together.
            hasher.write_u8(0xFF);
            return;
        }
        case Kind::Tuple: {
            hasher.write_u8(6);
            std::span<const HashKey> items = key.tuple_items();
            // The length keeps different nestings apart: ((1,), 2) and ((1, 2),) would otherwise
            // write the same bytes, two tuple marks followed by 1 and 2.
            hasher.write_u64_le(items.size());
            for (const HashKey& item : items) hash_key_hash(item, hasher);
            return;
        }
        case Kind::Complex:
            hasher.write_u8(7);
            hasher.write_u64_le(raw_bits(key.complex_real()));
            hasher.write_u64_le(raw_bits(key.complex_imag()));
            return;
        case Kind::Int:
        case Kind::Bool:
            return;  // always fit, handled above
    }
}

// Must agree with hash_key_hash: whatever compares equal here has to hash equally, or lookups
// would miss entries.
bool hash_key_cmp(const HashKey& a, const HashKey& b) {
    using Kind = HashKey::Kind;
    auto numeric = [](Kind kind) {
        return kind == Kind::Int || kind == Kind::Float || kind == Kind::Bool || kind == Kind::BigInt;
    };
    if (numeric(a.kind())) {
        if (!numeric(b.kind())) return false;
        std::optional<int64_t> x = a.fitting_integer();
        std::optional<int64_t> y = b.fitting_integer();
        // If just one side fits, the optionals differ and the result is false, as for 1 against
        // 2.5.
        if (x.has_value() || y.has_value()) return x == y;
        // A float and a big integer that are both out of range never match, even for the same
        // value such as 2^64; they also hash with different leading bytes.
        if (a.kind() != b.kind()) return false;
        if (a.kind() == Kind::BigInt) return mpz_cmp(a.bigint(), b.bigint()) == 0;
        // NaN differs from itself under ==, so a NaN key equals no key.
        return a.float_value() == b.float_value();
    }
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::None: return true;
        case Kind::Enum: return a.enum_value() == b.enum_value();
        case Kind::Str: return a.str_text() == b.str_text();
        case Kind::Tuple: {
            std::span<const HashKey> x = a.tuple_items();
            std::span<const HashKey> y = b.tuple_items();
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i) {
                // Items follow the same numeric rule, so (1, true) equals (1.0, 1).
                if (!hash_key_cmp(x[i], y[i])) return false;
            }
            return true;
        }
        case Kind::Complex:
            // Compares bits, as the hash does: real parts 0.0 and -0.0 make different keys, while
            // identical NaN patterns match.
            return raw_bits(a.complex_real()) == raw_bits(b.complex_real()) &&
                   raw_bits(a.complex_imag()) == raw_bits(b.complex_imag());
        default: return false;
    }
}

// Builds a word the caller owns and must drop; the key keeps its own references and stays usable.
Value hash_key_to_value(const HashKey& key) {
    using Kind = HashKey::Kind;
    switch (key.kind()) {
        // Keys made by to_hash_key hold 47-bit ints; wider ones (made directly) still become a
        // correct word.
        case Kind::Int: return vm_int_from_i64(key.int_value());
        case Kind::Float: return vm_float(key.float_value());
        case Kind::Bool: return vm_bool(key.bool_value());
        case Kind::None: return vm_none();
        case Kind::Enum: return vm_enum_symbol(key.enum_value());
        case Kind::Str:
        case Kind::BigInt: {
            Value word = counted_word(key.kind() == Kind::Str ? Tag::Str : Tag::BigInt, key.payload_.block);
            // counted_word only joins tag and address, so the reference for the returned word has
            // to be added here.
            vm_value_clone(word);
            return word;
        }
        case Kind::Tuple: {
            std::span<const HashKey> items = key.tuple_items();
            std::vector<Value> words;
            words.reserve(items.size());
            for (const HashKey& item : items) words.push_back(hash_key_to_value(item));
            // vm_tuple_from takes over the item words, so they are not dropped here.
            return vm_tuple_from(words);
        }
        case Kind::Complex: return vm_complex(key.complex_real(), key.complex_imag());
    }
    // Reached only if kind() holds none of the values listed above.
    return vm_none();
}

}  // namespace morvel::abi
