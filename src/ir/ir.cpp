// Construction, payload ownership and iterative destruction of IR nodes, and the keyword map.
#include "ir/ir.h"

#include <string_view>
#include <unordered_set>

#include "ir/ir_children.h"

namespace morvel::ir {
namespace {

// True when some child has children of its own, the case where plain destructor calls would go
// deeper than one level.
bool has_grandchildren(IR& node) {
    bool found = false;
    for_each_child(node, [&](IR& child) { found = found || child_count(child) != 0; });
    return found;
}

void move_children_into(IR& node, std::vector<IR>& pending) {
    // Childless children die with their parent's payload without recursing.
    for_each_child(node, [&](IR& child) {
        // The move leaves a None in the parent's slot, so freeing the parent's payload later finds
        // nothing there to destroy.
        if (child_count(child) != 0) pending.push_back(std::move(child));
    });
}

}  // namespace

// These kinds own a std::string. The list must agree with the string cases in delete_box, because
// text() and delete_box both cast the payload by kind.
bool IR::is_text_kind(IRKind kind) {
    switch (kind) {
    case IRKind::String:
    case IRKind::Bytes:
    case IRKind::Decimal:
    case IRKind::BigInt:
    case IRKind::Imaginary:
    case IRKind::Identifier:
    case IRKind::PatternVar:
        return true;
    default:
        return false;
    }
}

// These kinds own a std::vector<IR>, and the list must likewise agree with delete_box.
bool IR::is_sequence_kind(IRKind kind) {
    switch (kind) {
    case IRKind::List:
    case IRKind::Program:
    case IRKind::Tuple:
    case IRKind::Set:
    case IRKind::PatternOr:
    case IRKind::PatternTuple:
        return true;
    default:
        return false;
    }
}

IR IR::make_int(int64_t value) {
    IR node;
    node.kind_ = IRKind::Int;
    node.payload_.int_value = value;
    return node;
}

IR IR::make_float(double value) {
    IR node;
    node.kind_ = IRKind::Float;
    node.payload_.float_value = value;
    return node;
}

IR IR::make_bool(bool value) {
    IR node;
    node.kind_ = IRKind::Bool;
    node.payload_.bool_value = value;
    return node;
}

IR IR::pattern_wildcard() {
    IR node;
    node.kind_ = IRKind::PatternWildcard;
    return node;
}

// The kind must be a text kind: the handle stores no other type information, so delete_box would
// otherwise delete the string as another type.
IR IR::make_text(IRKind kind, std::string text) {
    assert(is_text_kind(kind));
    return IR(kind, new std::string(std::move(text)));
}

IR IR::make_sequence(IRKind kind, std::vector<IR> items) {
    assert(is_sequence_kind(kind));
    return IR(kind, new std::vector<IR>(std::move(items)));
}

IR IR::make_op(OpNode op) { return IR(IRKind::Op, new OpNode(std::move(op))); }

IR IR::make_op(IROpCode opcode, std::vector<IR> args) {
    OpNode op;
    op.opcode = opcode;
    op.args = std::move(args);
    return make_op(std::move(op));
}

IR IR::make_call(CallNode call) { return IR(IRKind::Call, new CallNode(std::move(call))); }

IR IR::make_ref(std::string name, int64_t start, int64_t end) {
    return IR(IRKind::Ref, new RefNode{std::move(name), start, end});
}

IR IR::make_dict(std::vector<DictEntry> entries) {
    return IR(IRKind::Dict, new std::vector<DictEntry>(std::move(entries)));
}

// The payload is itself a heap-allocated IR handle, which may own a box of its own.
IR IR::make_pattern_literal(IR inner) { return IR(IRKind::PatternLiteral, new IR(std::move(inner))); }

IR IR::make_pattern_struct(PatternStructNode pattern) {
    return IR(IRKind::PatternStruct, new PatternStructNode(std::move(pattern)));
}

IR IR::make_pattern_enum(std::string enum_name, std::string variant_name) {
    return IR(IRKind::PatternEnum, new PatternEnumNode{std::move(enum_name), std::move(variant_name)});
}

IR IR::make_slice(IR start, IR stop, IR step) {
    return IR(IRKind::Slice, new SliceNode{std::move(start), std::move(stop), std::move(step)});
}

IR IR::make_broadcast(BroadcastNode broadcast) {
    return IR(IRKind::Broadcast, new BroadcastNode(std::move(broadcast)));
}

// Runs only when has_box() holds, from the destructor or move assignment, and leaves the node as
// None.
void IR::release() noexcept {
    // A node whose children are all childless is freed directly (one level of destructor calls).
    // Otherwise the descendants are moved onto a work list and each is emptied of its children
    // before it dies, so destruction never recurses deeper than two levels.
    if (has_grandchildren(*this)) {
        // For A[B[C[1]]], B goes onto the list first. Popping B moves C onto the list and B dies
        // empty; C then dies with its inline 1, and A's box goes last.
        std::vector<IR> pending;
        move_children_into(*this, pending);
        while (!pending.empty()) {
            // Taken out into a local because the pushes below may reallocate the list and would
            // invalidate a reference into it.
            IR node = std::move(pending.back());
            pending.pop_back();
            // What remains in the node is childless, so its destructor at the end of this pass
            // takes the direct route through release().
            move_children_into(node, pending);
        }
    }
    delete_box();
}

// Each boxed kind needs a case whose type is the one its factory allocated; a new kind has to be
// added both here and, if it is inline, to has_box().
void IR::delete_box() noexcept {
    void* box = payload_.box;
    switch (kind_) {
    case IRKind::String:
    case IRKind::Bytes:
    case IRKind::Decimal:
    case IRKind::BigInt:
    case IRKind::Imaginary:
    case IRKind::Identifier:
    case IRKind::PatternVar:
        delete static_cast<std::string*>(box);
        break;
    case IRKind::List:
    case IRKind::Program:
    case IRKind::Tuple:
    case IRKind::Set:
    case IRKind::PatternOr:
    case IRKind::PatternTuple:
        delete static_cast<std::vector<IR>*>(box);
        break;
    case IRKind::Op: delete static_cast<OpNode*>(box); break;
    case IRKind::Call: delete static_cast<CallNode*>(box); break;
    case IRKind::Ref: delete static_cast<RefNode*>(box); break;
    case IRKind::Dict: delete static_cast<std::vector<DictEntry>*>(box); break;
    case IRKind::PatternLiteral: delete static_cast<IR*>(box); break;
    case IRKind::PatternStruct: delete static_cast<PatternStructNode*>(box); break;
    case IRKind::PatternEnum: delete static_cast<PatternEnumNode*>(box); break;
    case IRKind::Slice: delete static_cast<SliceNode*>(box); break;
    case IRKind::Broadcast: delete static_cast<BroadcastNode*>(box); break;
    case IRKind::Int:
    case IRKind::Float:
    case IRKind::Bool:
    case IRKind::None:
    case IRKind::PatternWildcard:
        break;
    }
    // With the kind back to None, has_box() is false and the freed box can't be deleted again.
    kind_ = IRKind::None;
}

std::optional<Kwargs> Kwargs::from_entries(std::vector<KwEntry> entries) {
    constexpr size_t kScanLimit = 16;
    if (entries.size() <= kScanLimit) {
        // Up to 16 entries, comparing pairs costs at most 120 key comparisons and no allocation.
        for (size_t i = 1; i < entries.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (entries[i].key == entries[j].key) return std::nullopt;
    } else {
        // The set holds views into the keys of entries, so entries must stay in place until the
        // set is gone; it is moved only after this block.
        std::unordered_set<std::string_view> seen;
        seen.reserve(entries.size());
        for (const auto& entry : entries)
            if (!seen.insert(entry.key).second) return std::nullopt;
    }
    Kwargs kwargs;
    kwargs.entries_ = std::move(entries);
    return kwargs;
}

// The returned pointer lasts until the entry vector reallocates, which a later insert of a new key
// may cause.
IR* Kwargs::find(std::string_view key) {
    for (auto& entry : entries_)
        if (entry.key == key) return &entry.value;
    return nullptr;
}

const IR* Kwargs::find(std::string_view key) const {
    for (const auto& entry : entries_)
        if (entry.key == key) return &entry.value;
    return nullptr;
}

void Kwargs::insert(std::string key, IR value) {
    if (IR* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    entries_.push_back(KwEntry{std::move(key), std::move(value)});
}

Kwargs Kwargs::copy_keys() const {
    Kwargs copy;
    copy.entries_.reserve(entries_.size());
    // Keys are already unique here, so they are appended directly without the scan that insert()
    // makes.
    for (const auto& entry : entries_) copy.entries_.push_back(KwEntry{entry.key, IR()});
    return copy;
}

}  // namespace morvel::ir
