// Encoder and hostile-input-safe decoder of the compact binary form of IR trees.
//
// Layout after the kind index (LEB128, one byte for all 27 kinds):
//   Int: zigzag | Float: 8 bytes LE | Bool: byte | None, PatternWildcard: nothing
//   String, Bytes, Decimal, BigInt, Imaginary, Identifier, PatternVar: length + bytes
//   Op: opcode-1 byte, args, kwargs (count, then key string + node each), tail, start, end
//   Ref: name, start and end zigzag | List, Program, Tuple, Set, PatternOr, PatternTuple: nodes
//   Dict: count, then per entry the byte 2 (a two-element sequence), key, value
//   Call: func, args, kwargs, start, end, tail | PatternLiteral: inner node
//   PatternStruct: name, optional variant string, field strings | PatternEnum: two strings
//   Slice: start, stop, step | Broadcast: optional target, operator, optional operand, type byte
// Sequences are a LEB128 count then the elements; optionals a 0/1 byte then the value.
#include "ir/ir_binary.h"

#include "ir/integer_text.h"

#include <utility>
#include <vector>

namespace morvel::ir {
namespace {

// One step of the iterative encoder: a node to encode, or a field that follows its children.
struct EncodeStep {
    // The kind decides what item points to: an IR for Node, a std::string for Key, a
    // std::optional<IR> for Optional, an OpNode or CallNode for the trailers. Count and Byte use
    // value and leave item null. The pointers borrow from the tree, which must stay unchanged
    // until encoding ends.
    enum class Kind : uint8_t { Node, Key, Count, Byte, Optional, OpTrailer, CallTrailer } kind;
    const void* item = nullptr;
    uint64_t value = 0;
};

void push_kwargs_and_args(std::vector<EncodeStep>& steps, const std::vector<IR>& args, const Kwargs& kwargs) {
    // Pushed in reverse: the steps pop as args, kwargs count, then key/value per entry.
    for (size_t i = kwargs.size(); i-- > 0;) {
        // The value goes on before its key so that the key pops first. With args [a, b] and one
        // keyword k=v, the pushes are v, k, count 1, b, a, and the output is a, b, 1, k, v.
        steps.push_back({EncodeStep::Kind::Node, &kwargs[i].value});
        steps.push_back({EncodeStep::Kind::Key, &kwargs[i].key});
    }
    steps.push_back({EncodeStep::Kind::Count, nullptr, kwargs.size()});
    for (auto it = args.rbegin(); it != args.rend(); ++it) steps.push_back({EncodeStep::Kind::Node, &*it});
}

// Pushed last to first, so the nodes pop, and are written, in their own order.
void push_nodes(std::vector<EncodeStep>& steps, const std::vector<IR>& nodes) {
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) steps.push_back({EncodeStep::Kind::Node, &*it});
}

// Writes at once whatever precedes the node's first child and queues the rest as steps. A field
// that follows a child can't be written here, because that child's bytes, with all its
// descendants, come out only when its step is popped.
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
    case IRKind::BigInt:
    case IRKind::Imaginary:
    case IRKind::Identifier:
    case IRKind::PatternVar:
        write_string(out, node.text());
        return;
    case IRKind::Op: {
        const OpNode& op = node.op();
        // Opcode values are stored less one, so value 1 becomes byte 0; the decoder adds the one
        // back.
        write_byte(out, static_cast<uint8_t>(static_cast<uint8_t>(op.opcode) - 1));
        write_uleb(out, op.args.size());
        // Pushed before the arguments so that it pops after them and the keyword values, when
        // their whole subtrees have been written.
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
            // Pushed last of the three, so the marker byte comes out ahead of the key and the
            // value.
            steps.push_back({EncodeStep::Kind::Byte, nullptr, 2});
        }
        return;
    }
    case IRKind::Call: {
        const CallNode& call = node.call();
        steps.push_back({EncodeStep::Kind::CallTrailer, &call});
        push_kwargs_and_args(steps, call.args, call.kwargs);
        // Unlike in Op, the argument count follows a child, the callee, so it has to be queued
        // instead of written directly.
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
        // Step, stop, start on the stack gives start, stop, step in the output.
        steps.push_back({EncodeStep::Kind::Node, &node.slice().step});
        steps.push_back({EncodeStep::Kind::Node, &node.slice().stop});
        steps.push_back({EncodeStep::Kind::Node, &node.slice().start});
        return;
    case IRKind::Broadcast: {
        const BroadcastNode& b = node.broadcast();
        steps.push_back({EncodeStep::Kind::Byte, nullptr, static_cast<uint8_t>(b.broadcast_type)});
        // An optional is a step of its own because its presence byte has a place among the
        // children: the operand's comes only after the whole operator subtree.
        steps.push_back({EncodeStep::Kind::Optional, &b.operand});
        steps.push_back({EncodeStep::Kind::Node, &b.operator_});
        steps.push_back({EncodeStep::Kind::Optional, &b.target});
        return;
    }
    }
}

// Recursive descent, one level per nesting level of the input, bounded by kMaxIrDepth. Nodes
// are decoded in place into their final slots and the error is kept in the decoder, so each
// level of nesting costs only a small native frame.
class IrDecoder {
public:
    explicit IrDecoder(ByteReader& reader) : reader_(reader), budget_(reader.remaining()) {}

    // Reads one tree and leaves whatever follows it in the reader. On failure the partly built
    // root is destroyed and only the error is returned.
    DecodeResult<IR> decode() {
        IR root;
        if (!node(root, 1)) return err(error_);
        return root;
    }

private:
    // These figures concern only the memory reserved ahead; the loops still run to the count in
    // the input, and the vectors grow as needed. At 16 bytes a node and 32 a dict entry, 32768
    // nodes and 16384 entries both come to 512 KiB.
    static constexpr size_t kMaxReservedItems = 32768;
    static constexpr size_t kMaxReservedEntries = 16384;

    // Returns false so that a caller can record the error and leave in one statement. The false
    // then runs up through the && chains to decode(), which reads error_.
    bool fail(DecodeError error) {
        error_ = error;
        return false;
    }

    // Moves a successful result into out; on failure out keeps its old value and the reader's
    // error is recorded.
    template <class T, class U>
    bool take(DecodeResult<T> result, U& out) {
        if (!result.ok()) return fail(result.error());
        out = std::move(result).value();
        return true;
    }

    // Serves for element counts and also for the byte positions of Op and Call, which are plain
    // unsigned numbers too.
    bool count(uint64_t& n) { return take(reader_.read_uleb64(), n); }
    bool text(std::string& out) { return take(reader_.read_string(), out); }
    bool flag(bool& out) { return take(reader_.read_bool(), out); }

    bool option_present(bool& present) {
        uint8_t tag = 0;
        if (!take(reader_.read_byte(), tag)) return false;
        // Only 0 and 1 are accepted, so an optional has a single encoding for present and one for
        // absent.
        if (tag > 1) return fail(DecodeError::BadOptionTag);
        present = tag == 1;
        return true;
    }

    // The root has depth 1 and a child its parent's depth plus one, so level 1000 is accepted and
    // level 1001 fails before any of its bytes are read. For kinds with children, out first
    // becomes an empty node of that kind and the children are then decoded straight into its
    // payload.
    bool node(IR& out, size_t depth) {
        if (depth > kMaxIrDepth) return fail(DecodeError::TooDeep);
        uint32_t index = 0;
        if (!take(reader_.read_uleb32(), index)) return false;
        auto kind = ir_kind_from_index(index);
        if (!kind) return fail(DecodeError::BadTag);
        switch (*kind) {
        case IRKind::Op: return op(out, depth);
        case IRKind::Call: return call(out, depth);
        case IRKind::List:
        case IRKind::Program:
        case IRKind::Tuple:
        case IRKind::Set:
        case IRKind::PatternOr:
        case IRKind::PatternTuple:
            out = IR::make_sequence(*kind, {});
            // The vector sits in the heap payload that out now owns, so this reference holds while
            // the elements are filled in. The parent's depth is passed because nodes() adds the
            // one itself.
            return nodes(out.items(), depth);
        case IRKind::Dict: return dict(out, depth);
        case IRKind::PatternLiteral:
            out = IR::make_pattern_literal(IR());
            return node(out.pattern_literal(), depth + 1);
        case IRKind::Slice: {
            out = IR::make_slice(IR(), IR(), IR());
            SliceNode& slice = out.slice();
            // The short circuit keeps the reading order of the encoder, start, stop, step, and
            // stops at the first failure.
            return node(slice.start, depth + 1) && node(slice.stop, depth + 1) && node(slice.step, depth + 1);
        }
        case IRKind::Broadcast: return broadcast(out, depth);
        default: return leaf(out, *kind);
        }
    }

    // Kinds without children; kept out of line so their temporaries stay off the nesting path.
    [[gnu::noinline]] bool leaf(IR& out, IRKind kind) {
        switch (kind) {
        case IRKind::Int: {
            int64_t value = 0;
            if (!take(reader_.read_zigzag(), value)) return false;
            out = IR::make_int(value);
            return true;
        }
        case IRKind::Float: {
            double value = 0;
            if (!take(reader_.read_f64(), value)) return false;
            out = IR::make_float(value);
            return true;
        }
        case IRKind::Bool: {
            bool value = false;
            if (!flag(value)) return false;
            out = IR::make_bool(value);
            return true;
        }
        case IRKind::None: out = IR::none(); return true;
        case IRKind::PatternWildcard: out = IR::pattern_wildcard(); return true;
        case IRKind::Bytes: {
            std::string bytes;
            // Raw bytes have a reader call of their own; the text kinds below go through
            // read_string.
            if (!take(reader_.read_byte_string(), bytes)) return false;
            out = IR::make_bytes(std::move(bytes));
            return true;
        }
        case IRKind::BigInt: {
            std::string digits;
            if (!text(digits)) return false;
            // Only the canonical text of a value no Int holds, so equal numbers decode alike.
            if (!is_big_int_text(digits)) return fail(DecodeError::BadInteger);
            out = IR::make_text(kind, std::move(digits));
            return true;
        }
        case IRKind::String:
        case IRKind::Decimal:
        case IRKind::Imaginary:
        case IRKind::Identifier:
        case IRKind::PatternVar: {
            std::string value;
            if (!text(value)) return false;
            out = IR::make_text(kind, std::move(value));
            return true;
        }
        case IRKind::Ref: {
            out = IR::make_ref("");
            RefNode& ref = out.ref();
            // The name is read straight into the node, and both positions are signed because -1
            // stands for unknown.
            return text(ref.name) && take(reader_.read_zigzag(), ref.start) && take(reader_.read_zigzag(), ref.end);
        }
        case IRKind::PatternStruct: return pattern_struct(out);
        case IRKind::PatternEnum: {
            out = IR::make_pattern_enum("", "");
            return text(out.pattern_enum().enum_name) && text(out.pattern_enum().variant_name);
        }
        default: return fail(DecodeError::BadTag);
        }
    }

    bool nodes(std::vector<IR>& items, size_t depth) {
        uint64_t n = 0;
        if (!count(n)) return false;
        // The count comes from the input and may be far larger than the data behind it, so the
        // reservation follows the budget's answer. The loop needs no further limit: a node takes
        // at least one byte, so a count of a billion with ten bytes left fails by the eleventh
        // element.
        items.reserve(budget_.take(n, reader_.remaining(), kMaxReservedItems));
        for (uint64_t i = 0; i < n; ++i) {
            items.emplace_back();
            // The slot is added first and then filled in place. Decoding the element adds to
            // vectors inside it, not to this one, so the reference from back() stays valid
            // throughout.
            if (!node(items.back(), depth + 1)) return false;
        }
        return true;
    }

    bool kwargs(Kwargs& out, size_t depth) {
        uint64_t n = 0;
        if (!count(n)) return false;
        std::vector<KwEntry> entries;
        entries.reserve(budget_.take(n, reader_.remaining(), kMaxReservedEntries));
        for (uint64_t i = 0; i < n; ++i) {
            entries.emplace_back();
            if (!text(entries.back().key) || !node(entries.back().value, depth + 1)) return false;
        }
        // Uniqueness is checked once, after the last entry is read, so a malformed later entry is
        // reported ahead of a repeated key.
        auto map = Kwargs::from_entries(std::move(entries));
        if (!map) return fail(DecodeError::DuplicateKeyword);
        out = std::move(*map);
        return true;
    }

    [[gnu::noinline]] bool op(IR& out, size_t depth) {
        uint8_t code = 0;
        if (!take(reader_.read_byte(), code)) return false;
        // The sum is made in 64 bits, so byte 255 asks for opcode 256 instead of wrapping round to
        // 0.
        auto opcode = ir_opcode_from_byte(uint64_t{code} + 1);
        if (!opcode) return fail(DecodeError::BadOpcode);
        out = IR::make_op(*opcode);
        OpNode& op = out.op();
        // The operands stand in the order of the bytes: arguments, keywords, tail flag, start,
        // end. A change here needs the same change in the encoder's OpTrailer step.
        return nodes(op.args, depth) && kwargs(op.kwargs, depth) && flag(op.tail) && count(op.start_byte) &&
               count(op.end_byte);
    }

    [[gnu::noinline]] bool call(IR& out, size_t depth) {
        out = IR::make_call(CallNode{});
        CallNode& call = out.call();
        // A call stores its tail flag after the two positions, where an op stores it before them,
        // so the two chains are not interchangeable. The callee gets depth + 1 here, while nodes()
        // and kwargs() add it for their own elements.
        return node(call.func, depth + 1) && nodes(call.args, depth) && kwargs(call.kwargs, depth) &&
               count(call.start_byte) && count(call.end_byte) && flag(call.tail);
    }

    [[gnu::noinline]] bool dict(IR& out, size_t depth) {
        uint64_t n = 0;
        if (!count(n)) return false;
        out = IR::make_dict({});
        auto& entries = out.dict_entries();
        entries.reserve(budget_.take(n, reader_.remaining(), kMaxReservedEntries));
        for (uint64_t i = 0; i < n; ++i) {
            // Read as LEB128 although the encoder writes a plain byte; for 2 both are the same
            // single byte.
            uint64_t marker = 0;
            if (!count(marker)) return false;
            if (marker != 2) return fail(DecodeError::BadDictEntry);
            entries.emplace_back();
            // Keys aren't compared with each other, so repeated keys are kept, in input order,
            // unlike those of keyword arguments.
            if (!node(entries.back().key, depth + 1) || !node(entries.back().value, depth + 1)) return false;
        }
        return true;
    }

    bool pattern_struct(IR& out) {
        out = IR::make_pattern_struct({});
        PatternStructNode& pattern = out.pattern_struct();
        bool has_variant = false;
        if (!text(pattern.name) || !option_present(has_variant)) return false;
        // emplace() makes the variant present before it is read, so an empty variant name stays
        // distinct from no variant.
        if (has_variant && !text(pattern.variant.emplace())) return false;
        uint64_t n = 0;
        if (!count(n)) return false;
        pattern.fields.reserve(budget_.take(n, reader_.remaining(), kMaxReservedItems));
        for (uint64_t i = 0; i < n; ++i) {
            pattern.fields.emplace_back();
            if (!text(pattern.fields.back())) return false;
        }
        return true;
    }

    bool optional_node(std::optional<IR>& out, size_t depth) {
        bool present = false;
        if (!option_present(present)) return false;
        // An absent node succeeds at once and leaves the optional empty; a present one starts as
        // None and is filled in place, one level deeper.
        return !present || node(out.emplace(), depth + 1);
    }

    [[gnu::noinline]] bool broadcast(IR& out, size_t depth) {
        out = IR::make_broadcast({});
        BroadcastNode& b = out.broadcast();
        if (!optional_node(b.target, depth) || !node(b.operator_, depth + 1) || !optional_node(b.operand, depth))
            return false;
        uint8_t type_byte = 0;
        if (!take(reader_.read_byte(), type_byte)) return false;
        // The byte is checked before it becomes an enum value, so broadcast_type holds only what
        // broadcast_type_from_byte accepts.
        auto type = broadcast_type_from_byte(type_byte);
        if (!type) return fail(DecodeError::BadBroadcastType);
        b.broadcast_type = *type;
        return true;
    }

    ByteReader& reader_;
    ReservationBudget budget_;
    // The starting value is not reported as it stands: each failing path goes through fail(),
    // which overwrites it.
    DecodeError error_ = DecodeError::EndOfInput;
};

}  // namespace

// Pops one step at a time, so nesting costs heap space in the list and not native stack. For
// List([Int(1), String("a")]), the head writes the list's kind and the count 2, then queues "a"
// below Int(1); the integer comes out next as its kind and zigzag 2, then the string as its kind,
// length 1 and the letter.
void encode_ir(const IR& node, ByteBuffer& out) {
    std::vector<EncodeStep> steps{{EncodeStep::Kind::Node, &node}};
    while (!steps.empty()) {
        // Copied out before the pop, because handling the step may push new ones and reallocate
        // the list.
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
            // Pushed on top of the older steps, so the value directly follows its presence byte.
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
            // The flag comes last here, matching the end of call() in the decoder.
            write_bool(out, call.tail);
            break;
        }
        }
    }
}

// The decoder lives only for this call and works on the caller's reader, whose position moves on
// as bytes are consumed.
DecodeResult<IR> decode_ir(ByteReader& reader) { return IrDecoder(reader).decode(); }

DecodeResult<IR> decode_ir(std::span<const uint8_t> bytes) {
    ByteReader reader(bytes);
    return decode_ir(reader);
}

}  // namespace morvel::ir
