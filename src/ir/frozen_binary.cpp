// Encoder and hostile-input-safe decoder of frozen values.
#include "ir/frozen_binary.h"

#include <utility>
#include <vector>

namespace morvel::ir {
namespace {

// Reservation caps ahead of decoding: an array grows past them only as elements arrive.
// Byte payloads need no cap: their length is checked against the input before copying.
constexpr size_t kMaxReservedItems = 32768;
constexpr size_t kMaxReservedEntries = 16384;

struct DecodeState {
    ByteReader& reader;
    ReservationBudget budget;
};

DecodeResult<FrozenValue> decode_value(DecodeState& state, size_t depth);

DecodeResult<std::vector<FrozenValue>> decode_items(DecodeState& state, size_t depth) {
    ByteReader& reader = state.reader;
    MORVEL_DECODE_ASSIGN(count, reader.read_uleb64());
    std::vector<FrozenValue> items;
    items.reserve(state.budget.take(count, reader.remaining(), kMaxReservedItems));
    for (uint64_t i = 0; i < count; ++i) {
        MORVEL_DECODE_ASSIGN(item, decode_value(state, depth + 1));
        items.push_back(std::move(item));
    }
    return items;
}

DecodeResult<FrozenValue> decode_value(DecodeState& state, size_t depth) {
    if (depth > kMaxFrozenDepth) return err(DecodeError::TooDeep);
    ByteReader& reader = state.reader;
    MORVEL_DECODE_ASSIGN(tag, reader.read_uleb32());
    switch (tag) {
    case static_cast<uint32_t>(FrozenTag::Int): {
        MORVEL_DECODE_ASSIGN(value, reader.read_zigzag());
        return FrozenValue::make_int(value);
    }
    case static_cast<uint32_t>(FrozenTag::Float): {
        MORVEL_DECODE_ASSIGN(value, reader.read_f64());
        return FrozenValue::make_float(value);
    }
    case static_cast<uint32_t>(FrozenTag::String): {
        MORVEL_DECODE_ASSIGN(text, reader.read_string());
        return FrozenValue::make_string(std::move(text));
    }
    case static_cast<uint32_t>(FrozenTag::Bool): {
        MORVEL_DECODE_ASSIGN(value, reader.read_bool());
        return FrozenValue::make_bool(value);
    }
    case static_cast<uint32_t>(FrozenTag::None):
        return FrozenValue::none();
    case static_cast<uint32_t>(FrozenTag::List): {
        MORVEL_DECODE_ASSIGN(items, decode_items(state, depth));
        return FrozenValue::make_list(std::move(items));
    }
    case static_cast<uint32_t>(FrozenTag::Tuple): {
        MORVEL_DECODE_ASSIGN(items, decode_items(state, depth));
        return FrozenValue::make_tuple(std::move(items));
    }
    case static_cast<uint32_t>(FrozenTag::Set): {
        MORVEL_DECODE_ASSIGN(items, decode_items(state, depth));
        return FrozenValue::make_set(std::move(items));
    }
    case static_cast<uint32_t>(FrozenTag::Dict): {
        MORVEL_DECODE_ASSIGN(count, reader.read_uleb64());
        std::vector<FrozenEntry> entries;
        entries.reserve(state.budget.take(count, reader.remaining(), kMaxReservedEntries));
        for (uint64_t i = 0; i < count; ++i) {
            MORVEL_DECODE_ASSIGN(key, decode_value(state, depth + 1));
            MORVEL_DECODE_ASSIGN(value, decode_value(state, depth + 1));
            entries.push_back(FrozenEntry{std::move(key), std::move(value)});
        }
        return FrozenValue::make_dict(std::move(entries));
    }
    case static_cast<uint32_t>(FrozenTag::Bytes): {
        // The length is checked against the input before anything is allocated.
        MORVEL_DECODE_ASSIGN(bytes, reader.read_byte_string());
        return FrozenValue::make_bytes(std::move(bytes));
    }
    default:
        return err(DecodeError::BadTag);
    }
}

}  // namespace

void encode_frozen(const FrozenValue& value, ByteBuffer& out) {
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
            write_string(out, v.text());
            break;
        case FrozenTag::Bool: write_bool(out, v.as_bool()); break;
        case FrozenTag::None: break;
        case FrozenTag::List:
        case FrozenTag::Tuple:
        case FrozenTag::Set:
            write_uleb(out, v.items().size());
            for (auto it = v.items().rbegin(); it != v.items().rend(); ++it) pending.push_back(&*it);
            break;
        case FrozenTag::Dict:
            write_uleb(out, v.entries().size());
            for (auto it = v.entries().rbegin(); it != v.entries().rend(); ++it) {
                pending.push_back(&it->value);
                pending.push_back(&it->key);
            }
            break;
        }
    }
}

DecodeResult<FrozenValue> decode_frozen(ByteReader& reader) {
    DecodeState state{reader, ReservationBudget(reader.remaining())};
    return decode_value(state, 1);
}

DecodeResult<FrozenValue> decode_frozen(std::span<const uint8_t> bytes) {
    ByteReader reader(bytes);
    return decode_frozen(reader);
}

}  // namespace morvel::ir
