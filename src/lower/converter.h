// The conversion context shared by every converter of syntax-tree nodes: the source text,
// the recursion guard, child enumeration, node texts and the builders of positioned IR
// nodes. `Converter::convert` is the recursive step (`node_to_ir` of one node); a converter
// gets the context, the node and the fixed arguments of its dispatch row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "base/result.h"
#include "ir/ir.h"
#include "lower/convert_error.h"
#include "lower/node_list.h"

namespace morvel::frontend {

using ConvertResult = Result<ir::IR, ConvertError>;
using ConvertListResult = Result<std::vector<ir::IR>, ConvertError>;

// Deepest nesting of syntax nodes the recursive conversion descends into. Wrapper nodes
// (statement, literal, group, collection items) cost syntax levels without adding IR
// levels, so this is looser than the IR limit, which is checked on the finished tree; it
// exists to keep the native stack bounded whatever the source holds. A thread whose stack is
// too small even for this depth gets the same refusal from a check of the stack itself.
inline constexpr size_t kMaxSyntaxDepth = 3 * ir::kMaxIrDepth;

// Most nodes the expansion of comparison chains may copy in one conversion: every middle
// operand of a chain is copied, so nested chains would otherwise grow exponentially.
inline constexpr size_t kMaxComparisonCopyNodes = size_t{1} << 20;

// The fixed arguments a dispatch row passes to its converter.
struct KindArgs {
    ir::IROpCode opcode = ir::IROpCode::Nop;
    std::string_view builtin;  // name of a hidden builtin, e.g. a spread helper
};

class Converter {
public:
    explicit Converter(std::string_view source);
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // node_to_ir of one node: its kind's converter, or the fallback.
    ConvertResult convert(TSNode node);
    // Converts in order; the first error ends the walk (later nodes are not converted).
    ConvertListResult convert_all(std::span<const TSNode> nodes);
    // No named child: None; one: that child's conversion; more: a Tuple of all of them.
    ConvertResult fallback(TSNode node);

    // For converters that recurse into themselves rather than through `convert`: holds one
    // level of nesting while alive, or, when `error()` is set, refuses it.
    class Level {
    public:
        explicit Level(Converter& cv);
        ~Level();
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;
        // The refusal, if the level was not entered.
        const std::optional<ConvertError>& error() const { return error_; }

    private:
        Converter& cv_;
        std::optional<ConvertError> error_;
    };

    // Named children in source order, comments left out.
    NodeList named_children(TSNode node);
    // Every child in source order, anonymous tokens and comments included.
    NodeList children(TSNode node);
    // The child with this field name, if any.
    static std::optional<TSNode> field(TSNode node, std::string_view name);

    std::string_view source() const { return source_; }
    // The node's slice of the source text.
    std::string_view text(TSNode node) const;
    // Source text between two byte offsets, clamped to the text.
    std::string_view slice(uint64_t start, uint64_t end) const;

    static std::string_view kind(TSNode node) { return ts_node_type(node); }
    static bool is(TSNode node, std::string_view kind_name) { return kind(node) == kind_name; }
    // Comments only ever stand as extras; the flag test spares the kind's text on other nodes.
    static bool is_comment(TSNode node) { return ts_node_is_extra(node) && is(node, "comment"); }
    static uint64_t start_byte(TSNode node) { return ts_node_start_byte(node); }
    static uint64_t end_byte(TSNode node) { return ts_node_end_byte(node); }

    // An Op with the node's span; `make_op_unplaced` gives 0 and 0.
    static ir::IR make_op(ir::IROpCode opcode, std::vector<ir::IR> args, TSNode span);
    static ir::IR make_op_unplaced(ir::IROpCode opcode, std::vector<ir::IR> args);
    // A Call with the node's span and no keyword arguments.
    static ir::IR make_call(ir::IR func, std::vector<ir::IR> args, TSNode span);
    // A Ref to the identifier's text with its span.
    ir::IR make_ref(TSNode identifier) const;
    // A Ref to a hidden name, standing nowhere in the source (-1 and -1).
    static ir::IR make_hidden_ref(std::string_view name);

    // Charges `nodes` copied nodes to the conversion's copy budget; false once it is spent.
    bool charge_copies(size_t nodes);

private:
    std::string_view source_;
    TSTreeCursor cursor_;
    bool cursor_ready_ = false;
    uintptr_t stack_floor_;
    size_t depth_ = 0;
    size_t copied_nodes_ = 0;
};

// A converter of one node kind.
using ConverterFn = ConvertResult (*)(Converter&, TSNode, const KindArgs&);

}  // namespace morvel::frontend
