// The snapshot's one walk: the tree in pre-order as tokens, keyword arguments sorted by key.
// Taking a snapshot records the tokens; matching walks the other tree the same way and
// compares token by token, stopping at the first difference.
#include "ir/ir_snapshot.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <string_view>
#include <utility>

namespace morvel::ir {
namespace {

using Token = IrSnapshot::Token;

// Tag of a token that carries only a text: a keyword key or a pattern's name.
constexpr uint8_t kTextTag = 0xFF;
// Bits of Token::flags. The tag says which of them can be set: Op and Call use this one,
// PatternStruct and Broadcast the next, and Broadcast alone the last.
constexpr uint8_t kTail = 1;
constexpr uint8_t kHasFirstPart = 2;   // pattern variant, broadcast target
constexpr uint8_t kHasSecondPart = 4;  // broadcast operand

// Work still to do in a walk. Both members point into the tree being walked, so the tree must stay
// alive and unchanged until the walk ends.
struct Item {
    const IR* node = nullptr;  // null: a text token
    std::string_view text;
};

// Runs the pre-order walk on an explicit stack, so a deep tree cannot exhaust the native one.
// Recording and matching share it, which is what makes token n mean the same position in both.
class Walker {
public:
    // Calls emit(token, text) per token in order; stops and returns false once emit does.
    template <class Emit>
    bool walk(const IR& root, Emit&& emit) {
        // An earlier walk that emit stopped leaves its unvisited items here.
        pending_.clear();
        pending_.push_back({&root, {}});
        while (!pending_.empty()) {
            // Copied before the pop, since describe pushes onto the same vector and would
            // overwrite or move the element.
            const Item item = pending_.back();
            pending_.pop_back();
            Token token;
            std::string_view text = item.text;
            // Whatever sits at or above this index after describe belongs to this node; what lies
            // below is what its ancestors still have to visit.
            const size_t first_child = pending_.size();
            if (item.node == nullptr) {
                token.tag = kTextTag;
            } else {
                describe(*item.node, token, text);
            }
            // Set after describe, which may swap in the node's own text. The length is what later
            // cuts this text back out of the joined buffer.
            token.text_length = text.size();
            if (!emit(token, text)) return false;
            // Children went on in visiting order; the first must come off first.
            std::reverse(pending_.begin() + static_cast<std::ptrdiff_t>(first_child), pending_.end());
        }
        return true;
    }

private:
    void child(const IR& node) { pending_.push_back({&node, {}}); }
    void text_item(std::string_view text) { pending_.push_back({nullptr, text}); }

    // Puts each key directly before its value, in key order: {b: 1, a: 2} yields a, 2, b, 1.
    // Sorting pointers leaves the map itself untouched. One shared sorted_ is enough because child
    // only queues a value, so no nested map is handled before this loop ends.
    void keywords(const Kwargs& kwargs) {
        if (kwargs.empty()) return;
        sorted_.clear();
        for (const KwEntry& entry : kwargs) sorted_.push_back(&entry);
        std::sort(sorted_.begin(), sorted_.end(), [](const KwEntry* a, const KwEntry* b) { return a->key < b->key; });
        for (const KwEntry* entry : sorted_) {
            text_item(entry->key);
            child(entry->value);
        }
    }

    // The node's own fields into the token, its children and extra texts onto the stack.
    void describe(const IR& node, Token& token, std::string_view& text) {
        token.tag = static_cast<uint8_t>(node.kind());
        switch (node.kind()) {
        case IRKind::Int: token.first = node.as_int(); return;
        case IRKind::Float: token.first = std::bit_cast<int64_t>(node.as_float()); return;
        case IRKind::Bool: token.first = node.as_bool() ? 1 : 0; return;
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
            text = node.text();
            return;
        case IRKind::List:
        case IRKind::Program:
        case IRKind::Tuple:
        case IRKind::Set:
        case IRKind::PatternOr:
        case IRKind::PatternTuple:
            token.count = node.items().size();
            for (const IR& item : node.items()) child(item);
            return;
        case IRKind::Op: {
            const OpNode& op = node.op();
            token.code = static_cast<uint16_t>(op.opcode);
            token.flags = op.tail ? kTail : 0;
            // With arguments and keywords counted separately, the flat run of tokens can belong to
            // only one tree shape.
            token.count = op.args.size();
            token.count2 = op.kwargs.size();
            token.first = static_cast<int64_t>(op.start_byte);
            token.second = static_cast<int64_t>(op.end_byte);
            for (const IR& arg : op.args) child(arg);
            keywords(op.kwargs);
            return;
        }
        case IRKind::Call: {
            const CallNode& call = node.call();
            token.flags = call.tail ? kTail : 0;
            token.count = call.args.size();
            token.count2 = call.kwargs.size();
            token.first = static_cast<int64_t>(call.start_byte);
            token.second = static_cast<int64_t>(call.end_byte);
            child(call.func);
            for (const IR& arg : call.args) child(arg);
            keywords(call.kwargs);
            return;
        }
        case IRKind::Ref:
            text = node.ref().name;
            token.first = node.ref().start;
            token.second = node.ref().end;
            return;
        case IRKind::Dict:
            // Counts entries, not nodes, so two children follow for each one. They keep their
            // stored order, so unlike keyword arguments, reordered entries do not match.
            token.count = node.dict_entries().size();
            for (const DictEntry& entry : node.dict_entries()) {
                child(entry.key);
                child(entry.value);
            }
            return;
        case IRKind::PatternLiteral: child(node.pattern_literal()); return;
        case IRKind::PatternStruct: {
            const PatternStructNode& pattern = node.pattern_struct();
            text = pattern.name;
            token.count = pattern.fields.size();
            // The flag keeps a variant apart from a field: variant A without fields gives flag 2
            // and count 0, field A without a variant gives flag 0 and count 1, though both queue
            // the same text.
            if (pattern.variant) {
                token.flags = kHasFirstPart;
                text_item(*pattern.variant);
            }
            for (const std::string& field : pattern.fields) text_item(field);
            return;
        }
        case IRKind::PatternEnum:
            text = node.pattern_enum().enum_name;
            // A token holds a single text, so the second name follows as a text token.
            text_item(node.pattern_enum().variant_name);
            return;
        case IRKind::Slice:
            child(node.slice().start);
            child(node.slice().stop);
            child(node.slice().step);
            return;
        case IRKind::Broadcast: {
            const BroadcastNode& broadcast = node.broadcast();
            token.code = static_cast<uint16_t>(broadcast.broadcast_type);
            // Tells which optional children follow: an operand without a target gives 4, both give
            // 6.
            token.flags = static_cast<uint8_t>((broadcast.target ? kHasFirstPart : 0) |
                                               (broadcast.operand ? kHasSecondPart : 0));
            if (broadcast.target) child(*broadcast.target);
            child(broadcast.operator_);
            if (broadcast.operand) child(*broadcast.operand);
            return;
        }
        }
    }

    std::vector<Item> pending_;
    std::vector<const KwEntry*> sorted_;
};

// Compares all but text_offset, which a token fresh from the walk has not been given, and the
// characters, which matches checks itself.
bool same_token(const Token& a, const Token& b) {
    if (a.tag != b.tag || a.flags != b.flags || a.code != b.code || a.count != b.count || a.count2 != b.count2 ||
        a.second != b.second || a.text_length != b.text_length)
        return false;
    // Floats compare as numbers, as everywhere else in the tree operations.
    if (a.tag == static_cast<uint8_t>(IRKind::Float))
        return std::bit_cast<double>(a.first) == std::bit_cast<double>(b.first);
    return a.first == b.first;
}

}  // namespace

IrSnapshot::IrSnapshot(const IR& tree) {
    Walker walker;
    walker.walk(tree, [&](const Token& token, std::string_view text) {
        Token stored = token;
        // The offset is the buffer's size before the append: texts "ab" and "c" get 0 and 2.
        // Offsets, unlike views, survive the buffer's reallocation and the end of the tree.
        stored.text_offset = text_.size();
        text_.append(text);
        tokens_.push_back(stored);
        return true;
    });
}

bool IrSnapshot::matches(const IR& tree) const {
    Walker walker;
    size_t next = 0;
    const bool complete = walker.walk(tree, [&](const Token& token, std::string_view text) {
        // More tokens than were recorded: stop before reading past the end.
        if (next == tokens_.size()) return false;
        const Token& recorded = tokens_[next++];
        return same_token(recorded, token) &&
               std::string_view(text_).substr(recorded.text_offset, recorded.text_length) == text;
    });
    return complete && next == tokens_.size();
}

}  // namespace morvel::ir
