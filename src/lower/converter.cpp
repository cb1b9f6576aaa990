// The conversion context: the recursive step with its depth guard, the fallback, child
// enumeration with one reused tree cursor, node texts and positioned IR builders.
#include "lower/converter.h"

#include <pthread.h>

#include <cstdint>
#include <string>

#include "lower/converter_table.h"

namespace morvel::frontend {

using ir::IR;

namespace {

// Up to this many children, indexed access (each walks from the first child) is still cheaper
// than a cursor walk, which descends through the hidden nodes of every sibling.
constexpr uint32_t kIndexedChildren = 6;

// Room left below the deepest conversion frame for the work a converter does without
// recursing (allocation, the tree-sitter runtime, sanitizer frames).
constexpr uintptr_t kStackReserve = 256 * 1024;

// Lowest frame address a conversion may reach on this thread; 0 when the stack is unknown.
uintptr_t thread_stack_floor() {
    thread_local const uintptr_t floor = [] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t{0};
        void* low = nullptr;
        size_t size = 0;
        const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
        pthread_attr_destroy(&attr);
        if (!known || size <= kStackReserve) return uintptr_t{0};
        return reinterpret_cast<uintptr_t>(low) + kStackReserve;
    }();
    return floor;
}

[[gnu::noinline, gnu::cold]] ConvertError too_deep() {
    return convert_error(ConvertErrorKind::SyntaxTooDeep, {std::to_string(kMaxSyntaxDepth)});
}

[[gnu::noinline, gnu::cold]] ConvertError stack_exhausted(size_t depth) {
    return convert_error(ConvertErrorKind::NativeStackExhausted, {std::to_string(depth)});
}

struct DepthGuard {
    explicit DepthGuard(size_t& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    size_t& depth_;
};

}  // namespace

Converter::Converter(std::string_view source) : source_(source), stack_floor_(thread_stack_floor()) {}

Converter::~Converter() {
    if (cursor_ready_) ts_tree_cursor_delete(&cursor_);
}

ConvertResult Converter::convert(TSNode node) {
    if (depth_ >= kMaxSyntaxDepth) return err(too_deep());
    // The fixed limit keeps the depth deterministic; this keeps threads with small stacks safe.
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < stack_floor_) return err(stack_exhausted(depth_));
    DepthGuard guard(depth_);
    if (const ConverterEntry* entry = find_converter(node)) return entry->function(*this, node, entry->args);
    return fallback(node);
}

Converter::Level::Level(Converter& cv) : cv_(cv) {
    if (cv_.depth_ >= kMaxSyntaxDepth) {
        error_ = too_deep();
    } else if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < cv_.stack_floor_) {
        error_ = stack_exhausted(cv_.depth_);
    } else {
        ++cv_.depth_;
    }
}

Converter::Level::~Level() {
    if (!error_) --cv_.depth_;
}

ConvertListResult Converter::convert_all(std::span<const TSNode> nodes) {
    std::vector<IR> results;
    results.reserve(nodes.size());
    for (TSNode node : nodes) {
        MORVEL_TRY_ASSIGN(IR value, convert(node));
        results.push_back(std::move(value));
    }
    return results;
}

ConvertResult Converter::fallback(TSNode node) {
    const NodeList named = named_children(node);
    if (named.empty()) return IR::none();
    if (named.size() == 1) return convert(named.front());
    MORVEL_TRY_ASSIGN(std::vector<IR> items, convert_all(named));
    return IR::make_tuple(std::move(items));
}

[[gnu::noinline]] NodeList Converter::children(TSNode node) {
    NodeList out;
    const uint32_t count = ts_node_child_count(node);
    if (count == 0) return out;
    out.reserve(count);
    if (count <= kIndexedChildren) {
        for (uint32_t i = 0; i < count; ++i) out.push_back(ts_node_child(node, i));
        return out;
    }
    // Indexed child access walks from the first child each time; a cursor visits each once.
    if (!cursor_ready_) {
        cursor_ = ts_tree_cursor_new(node);
        cursor_ready_ = true;
    } else {
        ts_tree_cursor_reset(&cursor_, node);
    }
    if (!ts_tree_cursor_goto_first_child(&cursor_)) return out;
    do {
        out.push_back(ts_tree_cursor_current_node(&cursor_));
    } while (ts_tree_cursor_goto_next_sibling(&cursor_));
    return out;
}

[[gnu::noinline]] NodeList Converter::named_children(TSNode node) {
    // Most nodes are wrappers with at most one named child. The runtime keeps the named count
    // of every node, and finds the first named child without a cursor walk, which costs far
    // more (it descends through the hidden nodes of every sibling).
    NodeList out;
    const uint32_t named = ts_node_named_child_count(node);
    if (named == 0) return out;
    if (named <= kIndexedChildren) {
        out.reserve(named);
        for (uint32_t i = 0; i < named; ++i) {
            const TSNode child = ts_node_named_child(node, i);
            if (!is_comment(child)) out.push_back(child);
        }
        return out;
    }
    out = children(node);
    out.keep_if([](TSNode child) { return ts_node_is_named(child) && !is_comment(child); });
    return out;
}

std::optional<TSNode> Converter::field(TSNode node, std::string_view name) {
    const TSNode child = ts_node_child_by_field_name(node, name.data(), static_cast<uint32_t>(name.size()));
    if (ts_node_is_null(child)) return std::nullopt;
    return child;
}

std::string_view Converter::text(TSNode node) const { return slice(start_byte(node), end_byte(node)); }

std::string_view Converter::slice(uint64_t start, uint64_t end) const {
    // Trees always come from this text; the clamp only keeps a broken caller in bounds.
    if (end > source_.size()) end = source_.size();
    if (start > end) start = end;
    return source_.substr(start, end - start);
}

IR Converter::make_op(ir::IROpCode opcode, std::vector<IR> args, TSNode span) {
    ir::OpNode op;
    op.opcode = opcode;
    op.args = std::move(args);
    op.start_byte = start_byte(span);
    op.end_byte = end_byte(span);
    return IR::make_op(std::move(op));
}

IR Converter::make_op_unplaced(ir::IROpCode opcode, std::vector<IR> args) {
    return IR::make_op(opcode, std::move(args));
}

IR Converter::make_call(IR func, std::vector<IR> args, TSNode span) {
    ir::CallNode call;
    call.func = std::move(func);
    call.args = std::move(args);
    call.start_byte = start_byte(span);
    call.end_byte = end_byte(span);
    return IR::make_call(std::move(call));
}

IR Converter::make_ref(TSNode identifier) const {
    return IR::make_ref(std::string(text(identifier)), static_cast<int64_t>(start_byte(identifier)),
                        static_cast<int64_t>(end_byte(identifier)));
}

IR Converter::make_hidden_ref(std::string_view name) { return IR::make_ref(std::string(name), -1, -1); }

bool Converter::charge_copies(size_t nodes) {
    if (nodes > kMaxComparisonCopyNodes - copied_nodes_) return false;
    copied_nodes_ += nodes;
    return true;
}

}  // namespace morvel::frontend
