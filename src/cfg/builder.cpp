/*
 * Turns nested structured operations into basic blocks joined by typed edges. The builder keeps
 * one open block, `current`, to which plain operations are appended; a structured operation adds
 * its blocks, recurses into its bodies and leaves its join or exit block open. Return, break and
 * continue close the open block, and the statements that follow in the same list are then not
 * added. build_graph drives this over the top-level operations and finally links a block still
 * open to the exit.
 */
#include "cfg/builder.h"

#include <string>
#include <utility>

#include "base/native_stack.h"
#include "ir/ir_enums.h"

namespace morvel::cfg {
namespace {

constexpr std::int32_t code(ir::IROpCode op) { return static_cast<std::int32_t>(op); }

class Builder {
public:
    Builder(ControlFlowGraph& graph, OpSource& source) : graph_(graph), source_(source) {}

    // Empty after a return, break or continue, until the enclosing construct opens its next block.
    std::optional<BlockId> current;

    Result<void, CfgError> process(Instruction op, int depth) {
        // Nested bodies recurse on the native stack, so the remaining room is checked as well as
        // the depth. Top-level operations have depth 0, and a depth equal to the limit is still
        // accepted.
        if (depth > kMaxNestingDepth || !base::native_stack_has_room()) return err(CfgError::NestingTooDeep);
        switch (op.ident) {
        case code(ir::IROpCode::OpIf): return process_if(std::move(op), depth);
        case code(ir::IROpCode::OpWhile): return process_loop(std::move(op), depth, LoopKind::While);
        case code(ir::IROpCode::OpFor): return process_loop(std::move(op), depth, LoopKind::For);
        case code(ir::IROpCode::OpMatch): return process_match(std::move(op), depth);
        case code(ir::IROpCode::OpBlock): return process_block(std::move(op), depth);
        case code(ir::IROpCode::OpReturn): jump(std::move(op), graph_.exit_block, EdgeKind::Return); return {};
        case code(ir::IROpCode::OpBreak): jump(std::move(op), top(break_targets_), EdgeKind::Break); return {};
        case code(ir::IROpCode::OpContinue):
            jump(std::move(op), top(continue_targets_), EdgeKind::Continue);
            return {};
        default: append(std::move(op)); return {};
        }
    }

    // Ends the open block into `target` unless it already ends somewhere.
    void close_into(BlockId target, EdgeKind kind = EdgeKind::Fallthrough) {
        if (!current) return;
        const BasicBlock* block = graph_.find(*current);
        // The successor test keeps a block that already branches from gaining a second way out.
        if (block != nullptr && block->successors.empty()) graph_.add_edge(*current, target, kind);
    }

private:
    enum class LoopKind { While, For };

    void append(Instruction op) {
        if (!current) return;
        if (BasicBlock* block = graph_.find(*current)) block->instructions.push_back(std::move(op));
    }

    static std::optional<BlockId> top(const std::vector<BlockId>& stack) {
        if (stack.empty()) return std::nullopt;
        return stack.back();
    }

    // Without a target, as for a break outside a loop, the operation is still stored and the block
    // closed, but no edge is added.
    void jump(Instruction op, std::optional<BlockId> target, EdgeKind kind) {
        if (!current) return;
        BlockId from = *current;
        append(std::move(op));
        if (target) graph_.add_edge(from, *target, kind);
        current.reset();
    }

    std::optional<std::vector<Operand>> items(const Operand& operand) { return source_.tuple_items(operand); }

    // Element `index` of `operand` when it is a tuple long enough.
    std::optional<Operand> item(const Operand& operand, std::size_t index) {
        auto all = items(operand);
        if (!all || all->size() <= index) return std::nullopt;
        return std::move((*all)[index]);
    }

    std::optional<Instruction> item_op(const std::optional<Operand>& operand) {
        if (!operand) return std::nullopt;
        return source_.as_instruction(*operand);
    }

    // A missing or unreadable body counts as empty: it succeeds and leaves `current` alone, so the
    // caller's close_into links the body block straight onwards.
    Result<void, CfgError> process_nested(std::optional<Instruction> op, int depth) {
        if (!op) return {};
        return process(std::move(*op), depth + 1);
    }

    // Only the condition enters the graph, as the terminator of the open block; the if operation
    // itself is not stored. The else block exists even without an else body, so a plain if gives
    // four edges: to then, to else, and from each to merge.
    Result<void, CfgError> process_if(Instruction op, int depth) {
        BlockId then_block = graph_.add_block("if_then");
        BlockId else_block = graph_.add_block("if_else");
        BlockId merge = graph_.add_block("if_merge");
        // args = (branches, else); only the first (condition, body) pair of branches is read.
        std::optional<Operand> first_pair;
        if (auto branches = item(op.args, 0)) first_pair = item(*branches, 0);
        std::optional<std::vector<Operand>> pair;
        if (first_pair) pair = items(*first_pair);
        if (current) {
            if (pair && !pair->empty()) {
                if (auto condition = source_.as_instruction((*pair)[0])) {
                    graph_.set_terminator(*current, std::move(*condition));
                }
            }
            graph_.add_edge(*current, then_block, EdgeKind::ConditionalTrue);
            graph_.add_edge(*current, else_block, EdgeKind::ConditionalFalse);
        }
        current = then_block;
        if (pair && pair->size() >= 2) {
            if (auto r = process_nested(source_.as_instruction((*pair)[1]), depth); !r) return r;
        }
        close_into(merge);
        current = else_block;
        if (auto otherwise = item(op.args, 1); otherwise && !source_.is_none(*otherwise)) {
            if (auto r = process_nested(source_.as_instruction(*otherwise), depth); !r) return r;
        }
        close_into(merge);
        // Merge is opened even when both branches jumped away. It then has no incoming edge, and
        // later operations land in a block that unreachable_blocks reports.
        current = merge;
        return {};
    }

    Result<void, CfgError> process_loop(Instruction op, int depth, LoopKind kind) {
        bool is_while = kind == LoopKind::While;
        BlockId header = graph_.add_block(is_while ? "while_header" : "for_header");
        BlockId body = graph_.add_block(is_while ? "while_body" : "for_body");
        BlockId exit = graph_.add_block(is_while ? "while_exit" : "for_exit");
        if (current) graph_.add_edge(*current, header, EdgeKind::Fallthrough);
        auto args = items(op.args);
        if (is_while && args && !args->empty()) {
            if (auto condition = source_.as_instruction((*args)[0])) graph_.set_terminator(header, std::move(*condition));
        }
        // The body is element 1 of a while's operands and element 2 of a for's.
        std::size_t body_index = is_while ? 1 : 2;
        std::optional<Instruction> body_op;
        if (args && args->size() > body_index) body_op = source_.as_instruction((*args)[body_index]);
        // This moves op away, so its operands have to be read before it. The header keeps the
        // whole loop operation, body included.
        graph_.find(header)->instructions.push_back(std::move(op));
        graph_.add_edge(header, body, EdgeKind::ConditionalTrue);
        graph_.add_edge(header, exit, EdgeKind::ConditionalFalse);
        // Pushed only around the body, so that break and continue inside it find the innermost
        // loop; code after the loop sees the outer targets again. An error leaves them pushed, but
        // build_graph then gives up the builder.
        break_targets_.push_back(exit);
        continue_targets_.push_back(header);
        current = body;
        auto r = process_nested(std::move(body_op), depth);
        if (!r) return r;
        // This is the edge that closes the loop. A body that ended in a jump has no open block, so
        // nothing is added.
        close_into(header, EdgeKind::Unconditional);
        break_targets_.pop_back();
        continue_targets_.pop_back();
        current = exit;
        return {};
    }

    Result<void, CfgError> process_match(Instruction op, int depth) {
        BlockId merge = graph_.add_block("match_merge");
        // Saved because `current` moves on with each case, while every case branches from the
        // block that holds the match.
        std::optional<BlockId> subject_block = current;
        // Has to be read before append takes op away.
        std::optional<Operand> cases = item(op.args, 1);
        append(std::move(op));
        std::optional<std::vector<Operand>> case_list;
        if (cases) case_list = items(*cases);
        if (case_list) {
            for (std::size_t i = 0; i < case_list->size(); ++i) {
                BlockId case_block = graph_.add_block("match_case_" + std::to_string(i));
                if (subject_block) graph_.add_edge(*subject_block, case_block, EdgeKind::ConditionalTrue);
                current = case_block;
                // Element 2 of a case is its body; a case too short to have one falls through to
                // merge.
                if (auto r = process_nested(item_op(item((*case_list)[i], 2)), depth); !r) return r;
                close_into(merge);
            }
        }
        current = merge;
        return {};
    }

    Result<void, CfgError> process_block(Instruction op, int depth) {
        auto statements = items(op.args);
        if (!statements) return {};
        // All statements are converted first, because the choice depends on the whole list: if
        // none is readable, the block operation is kept as one plain instruction. If some are, the
        // unreadable ones are skipped.
        std::vector<std::optional<Instruction>> ops;
        ops.reserve(statements->size());
        bool any = false;
        for (const Operand& statement : *statements) {
            ops.push_back(source_.as_instruction(statement));
            any = any || ops.back().has_value();
        }
        if (!any) {
            append(std::move(op));
            return {};
        }
        for (auto& statement : ops) {
            // After a jump the rest of the list is dropped: in (return, x), x never enters the
            // graph.
            if (!current) break;
            if (auto r = process_nested(std::move(statement), depth); !r) return r;
        }
        return {};
    }

    ControlFlowGraph& graph_;
    OpSource& source_;
    // Both stacks are pushed and popped together, with the innermost loop at the back.
    std::vector<BlockId> break_targets_;
    std::vector<BlockId> continue_targets_;
};

}  // namespace

Result<ControlFlowGraph, CfgError> build_graph(std::vector<Instruction> ops, std::string_view name,
                                               OpSource& source) {
    ControlFlowGraph graph;
    graph.name = std::string(name);
    graph.entry_block = graph.add_block("entry");
    graph.exit_block = graph.add_block("exit");
    Builder builder(graph, source);
    builder.current = graph.entry_block;
    for (Instruction& op : ops) {
        if (!builder.current) break;
        if (auto r = builder.process(std::move(op), 0); !r) return err(r.error());
    }
    // Does nothing when the last operation closed its block, since a return already has its own
    // edge to the exit.
    builder.close_into(*graph.exit_block);
    return graph;
}

}  // namespace morvel::cfg
