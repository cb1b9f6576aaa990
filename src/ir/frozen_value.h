// FrozenValue: the self-contained tree of plain data behind freeze/thaw and the messages to
// and from native workers. Like IR it is a 16-byte tagged handle owning at most one heap
// payload, move-only, destroyed iteratively. Floats keep their exact 64 bits.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvel::ir {

enum class FrozenTag : uint8_t {
#define MORVEL_FROZEN_TAG(name, tag) name = tag,
#include "ir/frozen_tags.def"
#undef MORVEL_FROZEN_TAG
};

inline constexpr size_t kFrozenTagCount = 0
#define MORVEL_FROZEN_TAG(name, tag) +1
#include "ir/frozen_tags.def"
#undef MORVEL_FROZEN_TAG
    ;

inline constexpr std::array<std::string_view, kFrozenTagCount> kFrozenTagNames = {
#define MORVEL_FROZEN_TAG(name, tag) #name,
#include "ir/frozen_tags.def"
#undef MORVEL_FROZEN_TAG
};

// Deepest nesting (root = 1) that decode_frozen accepts; conversions that build frozen values
// from outside data should stop at the same depth so that what freezes also thaws.
inline constexpr size_t kMaxFrozenDepth = 1000;

struct FrozenEntry;

class FrozenValue {
public:
    FrozenValue() noexcept = default;  // None
    FrozenValue(FrozenValue&& other) noexcept : tag_(other.tag_), payload_(other.payload_) {
        other.tag_ = FrozenTag::None;
    }
    FrozenValue& operator=(FrozenValue&& other) noexcept {
        FrozenTag tag = other.tag_;
        Payload payload = other.payload_;
        other.tag_ = FrozenTag::None;
        if (has_box()) release();
        tag_ = tag;
        payload_ = payload;
        return *this;
    }
    FrozenValue(const FrozenValue&) = delete;
    FrozenValue& operator=(const FrozenValue&) = delete;
    ~FrozenValue() {
        if (has_box()) release();
    }

    static FrozenValue make_int(int64_t value);
    static FrozenValue make_float(double value);
    static FrozenValue make_bool(bool value);
    static FrozenValue none() { return FrozenValue(); }
    static FrozenValue make_string(std::string text);  // UTF-8
    static FrozenValue make_bytes(std::string bytes);
    static FrozenValue make_list(std::vector<FrozenValue> items);
    static FrozenValue make_tuple(std::vector<FrozenValue> items);
    static FrozenValue make_set(std::vector<FrozenValue> items);
    // Entries keep their order; repeated keys are kept as they are.
    static FrozenValue make_dict(std::vector<FrozenEntry> entries);

    FrozenTag tag() const { return tag_; }
    bool is(FrozenTag tag) const { return tag_ == tag; }

    int64_t as_int() const { assert(is(FrozenTag::Int)); return payload_.int_value; }
    double as_float() const { assert(is(FrozenTag::Float)); return payload_.float_value; }
    bool as_bool() const { assert(is(FrozenTag::Bool)); return payload_.bool_value; }
    // String or Bytes.
    const std::string& text() const { assert(is_text()); return *static_cast<std::string*>(payload_.box); }
    // List, Tuple or Set.
    const std::vector<FrozenValue>& items() const { assert(is_sequence()); return *static_cast<std::vector<FrozenValue>*>(payload_.box); }
    std::vector<FrozenValue>& items() { assert(is_sequence()); return *static_cast<std::vector<FrozenValue>*>(payload_.box); }
    const std::vector<FrozenEntry>& entries() const { assert(is(FrozenTag::Dict)); return *static_cast<std::vector<FrozenEntry>*>(payload_.box); }
    std::vector<FrozenEntry>& entries() { assert(is(FrozenTag::Dict)); return *static_cast<std::vector<FrozenEntry>*>(payload_.box); }

    bool is_text() const { return tag_ == FrozenTag::String || tag_ == FrozenTag::Bytes; }
    bool is_sequence() const { return tag_ == FrozenTag::List || tag_ == FrozenTag::Tuple || tag_ == FrozenTag::Set; }

private:
    union Payload {
        int64_t int_value;
        double float_value;
        bool bool_value;
        void* box;
    };

    FrozenValue(FrozenTag tag, void* box) noexcept : tag_(tag) { payload_.box = box; }
    bool has_box() const { return is_text() || is_sequence() || tag_ == FrozenTag::Dict; }
    void release() noexcept;
    void delete_box() noexcept;

    FrozenTag tag_ = FrozenTag::None;
    Payload payload_{.int_value = 0};
};

static_assert(sizeof(FrozenValue) == 16);

struct FrozenEntry {
    FrozenValue key;
    FrozenValue value;
};

std::string_view frozen_tag_name(FrozenTag tag);

// True when the trees have the same shape and contents, floats compared bit for bit.
bool frozen_identical(const FrozenValue& a, const FrozenValue& b);

// The debug text embedded in worker error messages, e.g. List([Int(1), String("a")]).
std::string frozen_debug_text(const FrozenValue& value);

}  // namespace morvel::ir
