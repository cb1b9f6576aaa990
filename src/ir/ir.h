// The IR: the engine's program tree. `IR` is a 16-byte tagged handle; scalars (Int, Float,
// Bool) live inline, every other kind owns one heap payload. A node owns its children
// exclusively, so copies are explicit (`clone_ir`) and rebuilding a parent moves children.
// Destroying a tree is iterative, so arbitrarily deep trees are safe to drop.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ir/ir_enums.h"

namespace morvel::ir {

// Deepest nesting (root = 1) that producers of trees accept from outside: the binary decoder
// enforces it, and the front end and the Python conversion must too, because later walks
// (compilers, the tree-walking executor, passes) recurse once per level. The operations of
// this folder are iterative and have no depth limit of their own.
inline constexpr size_t kMaxIrDepth = 1000;

struct OpNode;
struct CallNode;
struct RefNode;
struct DictEntry;
struct PatternStructNode;
struct PatternEnumNode;
struct SliceNode;
struct BroadcastNode;

class IR {
public:
    IR() noexcept = default;  // the None literal
    IR(IR&& other) noexcept : kind_(other.kind_), payload_(other.payload_) { other.kind_ = IRKind::None; }
    IR& operator=(IR&& other) noexcept {
        // Take the source first: it may be a child of this node.
        IRKind kind = other.kind_;
        Payload payload = other.payload_;
        other.kind_ = IRKind::None;
        if (has_box()) release();
        kind_ = kind;
        payload_ = payload;
        return *this;
    }
    IR(const IR&) = delete;
    IR& operator=(const IR&) = delete;
    ~IR() {
        if (has_box()) release();
    }

    static IR make_int(int64_t value);
    static IR make_float(double value);
    static IR make_bool(bool value);
    static IR none() { return IR(); }
    static IR pattern_wildcard();
    // String, Bytes, Decimal, BigInt, Imaginary, Identifier, PatternVar (Bytes: raw bytes in the
    // string; BigInt: canonical decimal digits, see ir/integer_text.h).
    static IR make_text(IRKind kind, std::string text);
    static IR make_string(std::string text) { return make_text(IRKind::String, std::move(text)); }
    static IR make_bytes(std::string bytes) { return make_text(IRKind::Bytes, std::move(bytes)); }
    static IR make_decimal(std::string text) { return make_text(IRKind::Decimal, std::move(text)); }
    static IR make_imaginary(std::string text) { return make_text(IRKind::Imaginary, std::move(text)); }
    static IR make_identifier(std::string name) { return make_text(IRKind::Identifier, std::move(name)); }
    static IR make_pattern_var(std::string name) { return make_text(IRKind::PatternVar, std::move(name)); }
    // List, Program, Tuple, Set, PatternOr, PatternTuple.
    static IR make_sequence(IRKind kind, std::vector<IR> items);
    static IR make_list(std::vector<IR> items) { return make_sequence(IRKind::List, std::move(items)); }
    static IR make_program(std::vector<IR> items) { return make_sequence(IRKind::Program, std::move(items)); }
    static IR make_tuple(std::vector<IR> items) { return make_sequence(IRKind::Tuple, std::move(items)); }
    static IR make_set(std::vector<IR> items) { return make_sequence(IRKind::Set, std::move(items)); }
    static IR make_pattern_or(std::vector<IR> items) { return make_sequence(IRKind::PatternOr, std::move(items)); }
    static IR make_pattern_tuple(std::vector<IR> items) { return make_sequence(IRKind::PatternTuple, std::move(items)); }
    static IR make_op(OpNode op);
    static IR make_op(IROpCode opcode, std::vector<IR> args = {});
    static IR make_call(CallNode call);
    static IR make_ref(std::string name, int64_t start = -1, int64_t end = -1);
    static IR make_dict(std::vector<DictEntry> entries);
    static IR make_pattern_literal(IR inner);
    static IR make_pattern_struct(PatternStructNode pattern);
    static IR make_pattern_enum(std::string enum_name, std::string variant_name);
    static IR make_slice(IR start, IR stop, IR step);
    static IR make_broadcast(BroadcastNode broadcast);

    IRKind kind() const { return kind_; }
    bool is(IRKind kind) const { return kind_ == kind; }
    bool is_op(IROpCode opcode) const;
    static bool is_text_kind(IRKind kind);
    static bool is_sequence_kind(IRKind kind);

    // Accessors; each requires the matching kind.
    int64_t as_int() const { assert(is(IRKind::Int)); return payload_.int_value; }
    double as_float() const { assert(is(IRKind::Float)); return payload_.float_value; }
    bool as_bool() const { assert(is(IRKind::Bool)); return payload_.bool_value; }
    const std::string& text() const { assert(is_text_kind(kind_)); return *static_cast<std::string*>(payload_.box); }
    std::string& text() { assert(is_text_kind(kind_)); return *static_cast<std::string*>(payload_.box); }
    const std::vector<IR>& items() const { assert(is_sequence_kind(kind_)); return *static_cast<std::vector<IR>*>(payload_.box); }
    std::vector<IR>& items() { assert(is_sequence_kind(kind_)); return *static_cast<std::vector<IR>*>(payload_.box); }
    const OpNode& op() const { return boxed<OpNode>(IRKind::Op); }
    OpNode& op() { return boxed<OpNode>(IRKind::Op); }
    const CallNode& call() const { return boxed<CallNode>(IRKind::Call); }
    CallNode& call() { return boxed<CallNode>(IRKind::Call); }
    const RefNode& ref() const { return boxed<RefNode>(IRKind::Ref); }
    RefNode& ref() { return boxed<RefNode>(IRKind::Ref); }
    const std::vector<DictEntry>& dict_entries() const { return boxed<std::vector<DictEntry>>(IRKind::Dict); }
    std::vector<DictEntry>& dict_entries() { return boxed<std::vector<DictEntry>>(IRKind::Dict); }
    const IR& pattern_literal() const { return boxed<IR>(IRKind::PatternLiteral); }
    IR& pattern_literal() { return boxed<IR>(IRKind::PatternLiteral); }
    const PatternStructNode& pattern_struct() const { return boxed<PatternStructNode>(IRKind::PatternStruct); }
    PatternStructNode& pattern_struct() { return boxed<PatternStructNode>(IRKind::PatternStruct); }
    const PatternEnumNode& pattern_enum() const { return boxed<PatternEnumNode>(IRKind::PatternEnum); }
    PatternEnumNode& pattern_enum() { return boxed<PatternEnumNode>(IRKind::PatternEnum); }
    const SliceNode& slice() const { return boxed<SliceNode>(IRKind::Slice); }
    SliceNode& slice() { return boxed<SliceNode>(IRKind::Slice); }
    const BroadcastNode& broadcast() const { return boxed<BroadcastNode>(IRKind::Broadcast); }
    BroadcastNode& broadcast() { return boxed<BroadcastNode>(IRKind::Broadcast); }

private:
    union Payload {
        int64_t int_value;
        double float_value;
        bool bool_value;
        void* box;
    };

    IR(IRKind kind, void* box) noexcept : kind_(kind) { payload_.box = box; }

    template <class T>
    const T& boxed([[maybe_unused]] IRKind expected) const {
        assert(kind_ == expected);
        return *static_cast<const T*>(payload_.box);
    }
    template <class T>
    T& boxed([[maybe_unused]] IRKind expected) {
        assert(kind_ == expected);
        return *static_cast<T*>(payload_.box);
    }

    bool has_box() const {
        return kind_ != IRKind::Int && kind_ != IRKind::Float && kind_ != IRKind::Bool && kind_ != IRKind::None &&
               kind_ != IRKind::PatternWildcard;
    }
    void release() noexcept;
    void delete_box() noexcept;

    IRKind kind_ = IRKind::None;
    Payload payload_{.int_value = 0};
};

static_assert(sizeof(IR) == 16);

struct KwEntry {
    std::string key;
    IR value;
};

// Keyword arguments: an insertion-ordered map with unique keys. Keyword counts are tiny, so
// lookups scan; bulk construction from untrusted data checks uniqueness with a hash set.
class Kwargs {
public:
    Kwargs() = default;

    // Fails (nothing) when two entries share a key.
    static std::optional<Kwargs> from_entries(std::vector<KwEntry> entries);

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    IR* find(std::string_view key);
    const IR* find(std::string_view key) const;
    // A new key goes to the end; an existing key keeps its place and takes the new value.
    void insert(std::string key, IR value);
    // The same keys in the same order, every value None.
    Kwargs copy_keys() const;

    // Values may be replaced through these; keys must stay unique.
    std::vector<KwEntry>::iterator begin() { return entries_.begin(); }
    std::vector<KwEntry>::iterator end() { return entries_.end(); }
    std::vector<KwEntry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<KwEntry>::const_iterator end() const { return entries_.end(); }
    const KwEntry& operator[](size_t i) const { return entries_[i]; }
    KwEntry& operator[](size_t i) { return entries_[i]; }

private:
    std::vector<KwEntry> entries_;
};

struct OpNode {
    IROpCode opcode = IROpCode::Nop;
    bool tail = false;
    std::vector<IR> args;
    Kwargs kwargs;
    uint64_t start_byte = 0;  // 0: unknown
    uint64_t end_byte = 0;
};

struct CallNode {
    IR func;
    std::vector<IR> args;
    Kwargs kwargs;
    uint64_t start_byte = 0;  // 0: unknown
    uint64_t end_byte = 0;
    bool tail = false;
};

struct RefNode {
    std::string name;
    int64_t start = -1;  // -1: unknown
    int64_t end = -1;
};

struct DictEntry {
    IR key;
    IR value;
};

struct PatternStructNode {
    std::string name;
    std::optional<std::string> variant;
    std::vector<std::string> fields;
};

struct PatternEnumNode {
    std::string enum_name;
    std::string variant_name;
};

struct SliceNode {
    IR start;
    IR stop;
    IR step;
};

struct BroadcastNode {
    std::optional<IR> target;
    IR operator_;  // `operator` is reserved in C++
    std::optional<IR> operand;
    BroadcastType broadcast_type = BroadcastType::Binary;
};

inline bool IR::is_op(IROpCode opcode) const { return kind_ == IRKind::Op && op().opcode == opcode; }

// Builds a vector of nodes from move-only arguments (an initializer list would copy).
template <class... Nodes>
std::vector<IR> node_list(Nodes&&... nodes) {
    std::vector<IR> list;
    list.reserve(sizeof...(nodes));
    (list.push_back(std::forward<Nodes>(nodes)), ...);
    return list;
}

}  // namespace morvel::ir
