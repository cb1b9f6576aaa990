// Encoder and hostile-input-safe decoder of frozen values.
#include "ir/frozen_binary.h"

#include <utility>
#include <vector>

namespace morvel::ir {
namespace {

// Reservation caps ahead of decoding: an array grows past them only as elements arrive.
// Byte payloads need no cap: their length is checked against the input before copying.
constexpr size_t kMaxReservedItems = 32768;
// An entry holds a key and a value, so this cap allows for as many values as kMaxReservedItems
// does.
constexpr size_t kMaxReservedEntries = 16384;

// Recursive descent bounded by kMaxFrozenDepth. Values are decoded in place into their final
// slots and the error is kept in the decoder, so each nesting level costs a small frame.
class FrozenDecoder {
public:
    // The budget is taken from the unread input once, before the first tag, and is then shared by
    // all nested containers of this value.
    explicit FrozenDecoder(ByteReader& reader) : reader_(reader), budget_(reader.remaining()) {}

    DecodeResult<FrozenValue> decode() {
        FrozenValue root;
        // The root counts as depth 1. On failure the half-filled root is destroyed on return and
        // only the recorded error leaves.
        if (!value(root, 1)) return err(error_);
        return root;
    }

private:
    // Returns false so that a caller can record the error and leave in one statement. Callers stop
    // at the first false, so the first error is the one reported.
    bool fail(DecodeError error) {
        error_ = error;
        return false;
    }

    template <class T, class U>
    bool take(DecodeResult<T> result, U& out) {
        if (!result.ok()) return fail(result.error());
        out = std::move(result).value();
        return true;
    }

    bool value(FrozenValue& out, size_t depth) {
        // Tested before the tag is read: a value at exactly kMaxFrozenDepth is still decoded, and
        // one level deeper fails without consuming its tag.
        if (depth > kMaxFrozenDepth) return fail(DecodeError::TooDeep);
        uint32_t tag = 0;
        if (!take(reader_.read_uleb32(), tag)) return false;
        switch (tag) {
        case static_cast<uint32_t>(FrozenTag::List):
            // The empty container goes into its final slot first and is then filled through
            // items(), so a finished list need not be passed up through the returns.
            out = FrozenValue::make_list({});
            return items(out.items(), depth);
        case static_cast<uint32_t>(FrozenTag::Tuple):
            out = FrozenValue::make_tuple({});
            return items(out.items(), depth);
        case static_cast<uint32_t>(FrozenTag::Set):
            out = FrozenValue::make_set({});
            return items(out.items(), depth);
        case static_cast<uint32_t>(FrozenTag::Dict): return dict(out, depth);
        default: return leaf(out, tag);
        }
    }

    // Tags without children; kept out of line so their temporaries stay off the nesting path.
    [[gnu::noinline]] bool leaf(FrozenValue& out, uint32_t tag) {
        switch (tag) {
        case static_cast<uint32_t>(FrozenTag::Int): {
            int64_t v = 0;
            if (!take(reader_.read_zigzag(), v)) return false;
            out = FrozenValue::make_int(v);
            return true;
        }
        case static_cast<uint32_t>(FrozenTag::Float): {
            double v = 0;
            if (!take(reader_.read_f64(), v)) return false;
            out = FrozenValue::make_float(v);
            return true;
        }
        case static_cast<uint32_t>(FrozenTag::String): {
            std::string text;
            if (!take(reader_.read_string(), text)) return false;
            out = FrozenValue::make_string(std::move(text));
            return true;
        }
        case static_cast<uint32_t>(FrozenTag::Bool): {
            bool v = false;
            if (!take(reader_.read_bool(), v)) return false;
            out = FrozenValue::make_bool(v);
            return true;
        }
        case static_cast<uint32_t>(FrozenTag::None):
            out = FrozenValue::none();
            return true;
        case static_cast<uint32_t>(FrozenTag::Bytes): {
            // The length is checked against the input before anything is allocated.
            std::string bytes;
            if (!take(reader_.read_byte_string(), bytes)) return false;
            out = FrozenValue::make_bytes(std::move(bytes));
            return true;
        }
        default:
            return fail(DecodeError::BadTag);
        }
    }

    bool items(std::vector<FrozenValue>& out, size_t depth) {
        uint64_t n = 0;
        if (!take(reader_.read_uleb64(), n)) return false;
        // n is only a claim made by the input. With 10 bytes left, a claim of 1000 reserves
        // nothing, while a claim of 5 reserves 5 if the budget still has them.
        out.reserve(budget_.take(n, reader_.remaining(), kMaxReservedItems));
        for (uint64_t i = 0; i < n; ++i) {
            // An element needs at least its tag byte, so a false n makes the loop fail at the end
            // of the input instead of running on.
            out.emplace_back();
            // The reference to out.back() holds during the recursion because deeper calls grow
            // only the child's own containers, not this vector.
            if (!value(out.back(), depth + 1)) return false;
        }
        return true;
    }

    [[gnu::noinline]] bool dict(FrozenValue& out, size_t depth) {
        uint64_t n = 0;
        if (!take(reader_.read_uleb64(), n)) return false;
        out = FrozenValue::make_dict({});
        auto& entries = out.entries();
        entries.reserve(budget_.take(n, reader_.remaining(), kMaxReservedEntries));
        for (uint64_t i = 0; i < n; ++i) {
            entries.emplace_back();
            // Key before value, the order encode_frozen writes. Entries stay in input order and
            // equal keys are not merged.
            if (!value(entries.back().key, depth + 1) || !value(entries.back().value, depth + 1)) return false;
        }
        return true;
    }

    ByteReader& reader_;
    ReservationBudget budget_;
    // The starting value is a placeholder: decode() reads this only after fail() has set it.
    DecodeError error_ = DecodeError::EndOfInput;
};

}  // namespace

void encode_frozen(const FrozenValue& value, ByteBuffer& out) {
    // An explicit stack replaces recursion, so deep nesting does not use up the call stack. The
    // pointers lead into `value`, which must stay unchanged until the loop ends.
    std::vector<const FrozenValue*> pending{&value};
    while (!pending.empty()) {
        const FrozenValue& v = *pending.back();
        pending.pop_back();
        write_uleb(out, static_cast<uint8_t>(v.tag()));
        switch (v.tag()) {
        case FrozenTag::Int: write_zigzag(out, v.as_int()); break;
        case FrozenTag::Float: write_f64(out, v.as_float()); break;
        case FrozenTag::String:
        case FrozenTag::Bytes:
            // Both kinds have the same payload, so the tag alone tells the decoder whether to
            // check for UTF-8.
            write_string(out, v.text());
            break;
        case FrozenTag::Bool: write_bool(out, v.as_bool()); break;
        case FrozenTag::None: break;
        case FrozenTag::List:
        case FrozenTag::Tuple:
        case FrozenTag::Set:
            write_uleb(out, v.items().size());
            // The last pointer pushed is popped first, hence the reverse walk: for [1, 2] the 2 is
            // pushed before the 1, and 1 is written first.
            for (auto it = v.items().rbegin(); it != v.items().rend(); ++it) pending.push_back(&*it);
            break;
        case FrozenTag::Dict:
            write_uleb(out, v.entries().size());
            for (auto it = v.entries().rbegin(); it != v.entries().rend(); ++it) {
                // The value goes on the stack below its key, so the key and everything nested in
                // it are written before the value.
                pending.push_back(&it->value);
                pending.push_back(&it->key);
            }
            break;
        }
    }
}

DecodeResult<FrozenValue> decode_frozen(ByteReader& reader) { return FrozenDecoder(reader).decode(); }

// The decoded value holds its own copies of strings and bytes, so the input may be released after
// the call.
DecodeResult<FrozenValue> decode_frozen(std::span<const uint8_t> bytes) {
    ByteReader reader(bytes);
    return decode_frozen(reader);
}

}  // namespace morvel::ir
