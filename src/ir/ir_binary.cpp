// Encoder and hostile-input-safe decoder of the compact binary form of IR trees.
//
// Layout after the kind index (LEB128, one byte for all 26 kinds):
//   Int: zigzag | Float: 8 bytes LE | Bool: byte | None, PatternWildcard: nothing
//   String, Bytes, Decimal, Imaginary, Identifier, PatternVar: length + bytes
//   Op: opcode-1 byte, args, kwargs (count, then key string + node each), tail, start, end
//   Ref: name, start and end zigzag | List, Program, Tuple, Set, PatternOr, PatternTuple: nodes
//   Dict: count, then per entry the byte 2 (a two-element sequence), key, value
//   Call: func, args, kwargs, start, end, tail | PatternLiteral: inner node
//   PatternStruct: name, optional variant string, field strings | PatternEnum: two strings
//   Slice: start, stop, step | Broadcast: optional target, operator, optional operand, type byte
// Sequences are a LEB128 count then the elements; optionals a 0/1 byte then the value.
#include "ir/ir_binary.h"

#include <utility>
#include <vector>

namespace morvel::ir {
namespace {

// One step of the iterative encoder: a node to encode, or a field that follows its children.
struct EncodeStep {
    enum class Kind : uint8_t { Node, Key, Count, Byte, Optional, OpTrailer, CallTrailer } kind;
    const void* item = nullptr;
    uint64_t value = 0;
};

void push_kwargs_and_args(std::vector<EncodeStep>& steps, const std::vector<IR>& args, const Kwargs& kwargs) {
    // Pushed in reverse: the steps pop as args, kwargs count, then key/value per entry.
    for (size_t i = kwargs.size(); i-- > 0;) {
        steps.push_back({EncodeStep::Kind::Node, &kwargs[i].value});
        steps.push_back({EncodeStep::Kind::Key, &kwargs[i].key});
    }
    steps.push_back({EncodeStep::Kind::Count, nullptr, kwargs.size()});
    for (auto it = args.rbegin(); it != args.rend(); ++it) steps.push_back({EncodeStep::Kind::Node, &*it});
}

void push_nodes(std::vector<EncodeStep>& steps, const std::vector<IR>& nodes) {
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) steps.push_back({EncodeStep::Kind::Node, &*it});
}

void encode_node_head(const IR& node, ByteBuffer& out, std::vector<EncodeStep>& steps) {
    write_uleb(out, static_cast<uint8_t>(node.kind()));
    switch (node.kind()) {
    case IRKind::Int: write_zigzag(out, node.as_int()); return;
    case IRKind::Float: write_f64(out, node.as_float()); return;
    case IRKind::Bool: write_bool(out, node.as_bool()); return;
    case IRKind::None:
    case IRKind::PatternWildcard:
        return;
    case IRKind::String:
    case IRKind::Bytes:
    case IRKind::Decimal:
    case IRKind::Imaginary:
    case IRKind::Identifier:
    case IRKind::PatternVar:
        write_string(out, node.text());
        return;
    case IRKind::Op: {
        const OpNode& op = node.op();
        write_byte(out, static_cast<uint8_t>(static_cast<uint8_t>(op.opcode) - 1));
        write_uleb(out, op.args.size());
        steps.push_back({EncodeStep::Kind::OpTrailer, &op});
        push_kwargs_and_args(steps, op.args, op.kwargs);
        return;
    }
    case IRKind::Ref: {
        const RefNode& ref = node.ref();
        write_string(out, ref.name);
        write_zigzag(out, ref.start);
        write_zigzag(out, ref.end);
        return;
    }
    case IRKind::List:
    case IRKind::Program:
    case IRKind::Tuple:
    case IRKind::Set:
    case IRKind::PatternOr:
    case IRKind::PatternTuple:
        write_uleb(out, node.items().size());
        push_nodes(steps, node.items());
        return;
    case IRKind::Dict: {
        const auto& entries = node.dict_entries();
        write_uleb(out, entries.size());
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            steps.push_back({EncodeStep::Kind::Node, &it->value});
            steps.push_back({EncodeStep::Kind::Node, &it->key});
            steps.push_back({EncodeStep::Kind::Byte, nullptr, 2});
        }
        return;
    }
    case IRKind::Call: {
        const CallNode& call = node.call();
        steps.push_back({EncodeStep::Kind::CallTrailer, &call});
        push_kwargs_and_args(steps, call.args, call.kwargs);
        steps.push_back({EncodeStep::Kind::Count, nullptr, call.args.size()});
        steps.push_back({EncodeStep::Kind::Node, &call.func});
        return;
    }
    case IRKind::PatternLiteral:
        steps.push_back({EncodeStep::Kind::Node, &node.pattern_literal()});
        return;
    case IRKind::PatternStruct: {
        const PatternStructNode& pattern = node.pattern_struct();
        write_string(out, pattern.name);
        write_bool(out, pattern.variant.has_value());
        if (pattern.variant) write_string(out, *pattern.variant);
        write_uleb(out, pattern.fields.size());
        for (const auto& field : pattern.fields) write_string(out, field);
        return;
    }
    case IRKind::PatternEnum:
        write_string(out, node.pattern_enum().enum_name);
        write_string(out, node.pattern_enum().variant_name);
        return;
    case IRKind::Slice:
        steps.push_back({EncodeStep::Kind::Node, &node.slice().step});
        steps.push_back({EncodeStep::Kind::Node, &node.slice().stop});
        steps.push_back({EncodeStep::Kind::Node, &node.slice().start});
        return;
    case IRKind::Broadcast: {
        const BroadcastNode& b = node.broadcast();
        steps.push_back({EncodeStep::Kind::Byte, nullptr, static_cast<uint8_t>(b.broadcast_type)});
        steps.push_back({EncodeStep::Kind::Optional, &b.operand});
        steps.push_back({EncodeStep::Kind::Node, &b.operator_});
        steps.push_back({EncodeStep::Kind::Optional, &b.target});
        return;
    }
    }
}

// Recursive descent, one level per nesting level of the input, bounded by kMaxIrDepth.
class IrDecoder {
public:
    explicit IrDecoder(ByteReader& reader) : reader_(reader), budget_(reader.remaining()) {}

    DecodeResult<IR> node(size_t depth) {
        if (depth > kMaxIrDepth) return err(DecodeError::TooDeep);
        MORVEL_DECODE_ASSIGN(index, reader_.read_uleb32());
        auto kind = ir_kind_from_index(index);
        if (!kind) return err(DecodeError::BadTag);
        switch (*kind) {
        case IRKind::Int: {
            MORVEL_DECODE_ASSIGN(value, reader_.read_zigzag());
            return IR::make_int(value);
        }
        case IRKind::Float: {
            MORVEL_DECODE_ASSIGN(value, reader_.read_f64());
            return IR::make_float(value);
        }
        case IRKind::Bool: {
            MORVEL_DECODE_ASSIGN(value, reader_.read_bool());
            return IR::make_bool(value);
        }
        case IRKind::None: return IR::none();
        case IRKind::PatternWildcard: return IR::pattern_wildcard();
        case IRKind::Bytes: {
            MORVEL_DECODE_ASSIGN(bytes, reader_.read_byte_string());
            return IR::make_bytes(std::move(bytes));
        }
        case IRKind::String:
        case IRKind::Decimal:
        case IRKind::Imaginary:
        case IRKind::Identifier:
        case IRKind::PatternVar: {
            MORVEL_DECODE_ASSIGN(text, reader_.read_string());
            return IR::make_text(*kind, std::move(text));
        }
        case IRKind::Op: return op(depth);
        case IRKind::Ref: {
            MORVEL_DECODE_ASSIGN(name, reader_.read_string());
            MORVEL_DECODE_ASSIGN(start, reader_.read_zigzag());
            MORVEL_DECODE_ASSIGN(end, reader_.read_zigzag());
            return IR::make_ref(std::move(name), start, end);
        }
        case IRKind::List:
        case IRKind::Program:
        case IRKind::Tuple:
        case IRKind::Set:
        case IRKind::PatternOr:
        case IRKind::PatternTuple: {
            MORVEL_DECODE_ASSIGN(items, nodes(depth));
            return IR::make_sequence(*kind, std::move(items));
        }
        case IRKind::Dict: return dict(depth);
        case IRKind::Call: return call(depth);
        case IRKind::PatternLiteral: {
            MORVEL_DECODE_ASSIGN(inner, node(depth + 1));
            return IR::make_pattern_literal(std::move(inner));
        }
        case IRKind::PatternStruct: return pattern_struct();
        case IRKind::PatternEnum: {
            MORVEL_DECODE_ASSIGN(enum_name, reader_.read_string());
            MORVEL_DECODE_ASSIGN(variant_name, reader_.read_string());
            return IR::make_pattern_enum(std::move(enum_name), std::move(variant_name));
        }
        case IRKind::Slice: {
            MORVEL_DECODE_ASSIGN(start, node(depth + 1));
            MORVEL_DECODE_ASSIGN(stop, node(depth + 1));
            MORVEL_DECODE_ASSIGN(step, node(depth + 1));
            return IR::make_slice(std::move(start), std::move(stop), std::move(step));
        }
        case IRKind::Broadcast: return broadcast(depth);
        }
        return err(DecodeError::BadTag);
    }

private:
    static constexpr size_t kMaxReservedItems = 32768;
    static constexpr size_t kMaxReservedEntries = 16384;

    DecodeResult<std::vector<IR>> nodes(size_t depth) {
        MORVEL_DECODE_ASSIGN(count, reader_.read_uleb64());
        std::vector<IR> items;
        items.reserve(budget_.take(count, reader_.remaining(), kMaxReservedItems));
        for (uint64_t i = 0; i < count; ++i) {
            MORVEL_DECODE_ASSIGN(item, node(depth + 1));
            items.push_back(std::move(item));
        }
        return items;
    }

    DecodeResult<Kwargs> kwargs(size_t depth) {
        MORVEL_DECODE_ASSIGN(count, reader_.read_uleb64());
        std::vector<KwEntry> entries;
        entries.reserve(budget_.take(count, reader_.remaining(), kMaxReservedEntries));
        for (uint64_t i = 0; i < count; ++i) {
            MORVEL_DECODE_ASSIGN(key, reader_.read_string());
            MORVEL_DECODE_ASSIGN(value, node(depth + 1));
            entries.push_back(KwEntry{std::move(key), std::move(value)});
        }
        auto map = Kwargs::from_entries(std::move(entries));
        if (!map) return err(DecodeError::DuplicateKeyword);
        return std::move(*map);
    }

    DecodeResult<std::optional<IR>> optional_node(size_t depth) {
        MORVEL_DECODE_ASSIGN(flag, reader_.read_byte());
        if (flag > 1) return err(DecodeError::BadOptionTag);
        if (flag == 0) return std::optional<IR>();
        MORVEL_DECODE_ASSIGN(value, node(depth + 1));
        return std::optional<IR>(std::move(value));
    }

    DecodeResult<IR> op(size_t depth) {
        MORVEL_DECODE_ASSIGN(code, reader_.read_byte());
        auto opcode = ir_opcode_from_byte(uint64_t{code} + 1);
        if (!opcode) return err(DecodeError::BadOpcode);
        OpNode op;
        op.opcode = *opcode;
        MORVEL_DECODE_ASSIGN(args, nodes(depth));
        op.args = std::move(args);
        MORVEL_DECODE_ASSIGN(kw, kwargs(depth));
        op.kwargs = std::move(kw);
        MORVEL_DECODE_ASSIGN(tail, reader_.read_bool());
        MORVEL_DECODE_ASSIGN(start, reader_.read_uleb64());
        MORVEL_DECODE_ASSIGN(end, reader_.read_uleb64());
        op.tail = tail;
        op.start_byte = start;
        op.end_byte = end;
        return IR::make_op(std::move(op));
    }

    DecodeResult<IR> call(size_t depth) {
        CallNode call;
        MORVEL_DECODE_ASSIGN(func, node(depth + 1));
        call.func = std::move(func);
        MORVEL_DECODE_ASSIGN(args, nodes(depth));
        call.args = std::move(args);
        MORVEL_DECODE_ASSIGN(kw, kwargs(depth));
        call.kwargs = std::move(kw);
        MORVEL_DECODE_ASSIGN(start, reader_.read_uleb64());
        MORVEL_DECODE_ASSIGN(end, reader_.read_uleb64());
        MORVEL_DECODE_ASSIGN(tail, reader_.read_bool());
        call.start_byte = start;
        call.end_byte = end;
        call.tail = tail;
        return IR::make_call(std::move(call));
    }

    DecodeResult<IR> dict(size_t depth) {
        MORVEL_DECODE_ASSIGN(count, reader_.read_uleb64());
        std::vector<DictEntry> entries;
        entries.reserve(budget_.take(count, reader_.remaining(), kMaxReservedEntries));
        for (uint64_t i = 0; i < count; ++i) {
            MORVEL_DECODE_ASSIGN(marker, reader_.read_uleb64());
            if (marker != 2) return err(DecodeError::BadDictEntry);
            MORVEL_DECODE_ASSIGN(key, node(depth + 1));
            MORVEL_DECODE_ASSIGN(value, node(depth + 1));
            entries.push_back(DictEntry{std::move(key), std::move(value)});
        }
        return IR::make_dict(std::move(entries));
    }

    DecodeResult<IR> pattern_struct() {
        PatternStructNode pattern;
        MORVEL_DECODE_ASSIGN(name, reader_.read_string());
        pattern.name = std::move(name);
        MORVEL_DECODE_ASSIGN(flag, reader_.read_byte());
        if (flag > 1) return err(DecodeError::BadOptionTag);
        if (flag == 1) {
            MORVEL_DECODE_ASSIGN(variant, reader_.read_string());
            pattern.variant = std::move(variant);
        }
        MORVEL_DECODE_ASSIGN(count, reader_.read_uleb64());
        pattern.fields.reserve(budget_.take(count, reader_.remaining(), kMaxReservedItems));
        for (uint64_t i = 0; i < count; ++i) {
            MORVEL_DECODE_ASSIGN(field, reader_.read_string());
            pattern.fields.push_back(std::move(field));
        }
        return IR::make_pattern_struct(std::move(pattern));
    }

    DecodeResult<IR> broadcast(size_t depth) {
        BroadcastNode b;
        MORVEL_DECODE_ASSIGN(target, optional_node(depth));
        b.target = std::move(target);
        MORVEL_DECODE_ASSIGN(operator_node, node(depth + 1));
        b.operator_ = std::move(operator_node);
        MORVEL_DECODE_ASSIGN(operand, optional_node(depth));
        b.operand = std::move(operand);
        MORVEL_DECODE_ASSIGN(type_byte, reader_.read_byte());
        auto type = broadcast_type_from_byte(type_byte);
        if (!type) return err(DecodeError::BadBroadcastType);
        b.broadcast_type = *type;
        return IR::make_broadcast(std::move(b));
    }

    ByteReader& reader_;
    ReservationBudget budget_;
};

}  // namespace

void encode_ir(const IR& node, ByteBuffer& out) {
    std::vector<EncodeStep> steps{{EncodeStep::Kind::Node, &node}};
    while (!steps.empty()) {
        EncodeStep step = steps.back();
        steps.pop_back();
        switch (step.kind) {
        case EncodeStep::Kind::Node:
            encode_node_head(*static_cast<const IR*>(step.item), out, steps);
            break;
        case EncodeStep::Kind::Key:
            write_string(out, *static_cast<const std::string*>(step.item));
            break;
        case EncodeStep::Kind::Count:
            write_uleb(out, step.value);
            break;
        case EncodeStep::Kind::Byte:
            write_byte(out, static_cast<uint8_t>(step.value));
            break;
        case EncodeStep::Kind::Optional: {
            const auto& optional = *static_cast<const std::optional<IR>*>(step.item);
            write_bool(out, optional.has_value());
            if (optional) steps.push_back({EncodeStep::Kind::Node, &*optional});
            break;
        }
        case EncodeStep::Kind::OpTrailer: {
            const auto& op = *static_cast<const OpNode*>(step.item);
            write_bool(out, op.tail);
            write_uleb(out, op.start_byte);
            write_uleb(out, op.end_byte);
            break;
        }
        case EncodeStep::Kind::CallTrailer: {
            const auto& call = *static_cast<const CallNode*>(step.item);
            write_uleb(out, call.start_byte);
            write_uleb(out, call.end_byte);
            write_bool(out, call.tail);
            break;
        }
        }
    }
}

DecodeResult<IR> decode_ir(ByteReader& reader) { return IrDecoder(reader).node(1); }

DecodeResult<IR> decode_ir(std::span<const uint8_t> bytes) {
    ByteReader reader(bytes);
    return decode_ir(reader);
}

}  // namespace morvel::ir
