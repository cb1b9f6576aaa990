// Debug text of IR trees: records (Op, Call, PatternStruct, PatternEnum, Slice, Broadcast) as
// "Name { field: value, ... }", None and PatternWildcard bare, every other kind as Name(value).
#include "ir/ir_debug_text.h"

#include <string_view>
#include <vector>

#include "ir/debug_format.h"

namespace morvel::ir {
namespace {

// The writer's work list: a node still to write, or text to copy out.
struct Fragment {
    // A non-null pointer makes this a node still to write, and its text is ignored; null marks a
    // text fragment. The pointer borrows from the tree given to run, which must stay alive and
    // unchanged until run returns.
    const IR* node = nullptr;
    std::string text;
};

// Uses a stack of fragments in place of recursion, so deep nesting costs heap memory and not call
// stack. Each node writes its opening text straight to out_ and queues the rest, which run moves
// onto the stack.
class DebugWriter {
public:
    // The back of pending_ is the next thing to write. A List of Int 1 and Int 2 first writes
    // "List(" and queues "[", the node 1, ", ", the node 2, "]" and ")"; popping these in turn
    // gives List([Int(1), Int(2)]).
    std::string run(const IR& root) {
        pending_.push_back({&root, {}});
        while (!pending_.empty()) {
            // Taken out before the pop destroys the element; the pushes below may also reallocate
            // pending_.
            Fragment fragment = std::move(pending_.back());
            pending_.pop_back();
            if (fragment.node) {
                fragments_.clear();
                write_node(*fragment.node);
                // Pushed in reverse so that the first queued fragment ends on top. A child's own
                // fragments later land above its following siblings, so the child is finished
                // before they start.
                for (auto it = fragments_.rbegin(); it != fragments_.rend(); ++it) pending_.push_back(std::move(*it));
            } else {
                out_ += fragment.text;
            }
        }
        // The move empties the accumulated text, so one writer serves one run.
        return std::move(out_);
    }

private:
    // Queues what comes after the node's opening text, in order.
    void text(std::string s) { fragments_.push_back({nullptr, std::move(s)}); }
    void node(const IR& n) { fragments_.push_back({&n, {}}); }

    // Separators are queued between elements only, so an empty list comes out as "[]".
    void node_list(const std::vector<IR>& nodes) {
        text("[");
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (i) text(", ");
            node(nodes[i]);
        }
        text("]");
    }

    void kwargs(const Kwargs& kw) {
        text("{");
        for (size_t i = 0; i < kw.size(); ++i) {
            // Separator, quoted key and colon travel as one fragment: the second entry, with key
            // b, queues `, "b": ` and then its value.
            std::string key = i ? ", " : "";
            append_debug_quoted(key, kw[i].key);
            key += ": ";
            text(std::move(key));
            node(kw[i].value);
        }
        text("}");
    }

    // Keeps an absent value apart from a present None node: the first reads None, the second
    // Some(None).
    void optional(const std::optional<IR>& value) {
        if (!value) {
            text("None");
            return;
        }
        text("Some(");
        node(*value);
        text(")");
    }

    static std::string quoted(std::string_view s) {
        std::string out;
        append_debug_quoted(out, s);
        return out;
    }

    static std::string_view flag(bool b) { return b ? "true" : "false"; }

    // Text added to out_ here appears before anything queued for the same node. Once a case has
    // called text, node or a helper that queues, the rest of that node must be queued too, or it
    // would land ahead of the children.
    void write_node(const IR& n) {
        out_ += ir_kind_name(n.kind());
        switch (n.kind()) {
        case IRKind::None:
        case IRKind::PatternWildcard:
            return;
        case IRKind::Int:
            out_ += '(' + std::to_string(n.as_int()) + ')';
            return;
        case IRKind::BigInt:
            // The stored text goes out without quotes, unlike Decimal and Imaginary below.
            out_ += '(' + n.text() + ')';
            return;
        case IRKind::Float:
            out_ += '(';
            append_debug_float(out_, n.as_float());
            out_ += ')';
            return;
        case IRKind::Bool:
            out_ += n.as_bool() ? "(true)" : "(false)";
            return;
        case IRKind::Bytes:
            out_ += '(';
            append_debug_byte_list(out_, n.text());
            out_ += ')';
            return;
        case IRKind::String:
        case IRKind::Decimal:
        case IRKind::Imaginary:
        case IRKind::Identifier:
        case IRKind::PatternVar:
            out_ += '(' + quoted(n.text()) + ')';
            return;
        case IRKind::Ref:
            out_ += '(' + quoted(n.ref().name) + ", " + std::to_string(n.ref().start) + ", " +
                    std::to_string(n.ref().end) + ')';
            return;
        case IRKind::List:
        case IRKind::Program:
        case IRKind::Tuple:
        case IRKind::Set:
        case IRKind::PatternOr:
        case IRKind::PatternTuple:
            out_ += '(';
            node_list(n.items());
            text(")");
            return;
        case IRKind::Dict: {
            // Entries become pairs, as in Dict([(String("a"), Int(1)), (String("b"), Int(2))]);
            // the separator is part of the next pair's opening text. Without entries the result is
            // Dict([]).
            out_ += "([";
            const auto& entries = n.dict_entries();
            for (size_t i = 0; i < entries.size(); ++i) {
                text(i ? ", (" : "(");
                node(entries[i].key);
                text(", ");
                node(entries[i].value);
                text(")");
            }
            text("])");
            return;
        }
        case IRKind::PatternLiteral:
            out_ += '(';
            node(n.pattern_literal());
            text(")");
            return;
        case IRKind::Op: {
            const OpNode& op = n.op();
            out_ += " { opcode: ";
            out_ += ir_opcode_name(op.opcode);
            out_ += ", args: ";
            node_list(op.args);
            text(", kwargs: ");
            kwargs(op.kwargs);
            // Queued and not appended, because the args and kwargs before it are still waiting.
            // The conversions to std::string are there because a string_view does not concatenate
            // with +.
            text(std::string(", tail: ") + std::string(flag(op.tail)) + ", start_byte: " +
                 std::to_string(op.start_byte) + ", end_byte: " + std::to_string(op.end_byte) + " }");
            return;
        }
        case IRKind::Call: {
            const CallNode& call = n.call();
            out_ += " { func: ";
            node(call.func);
            text(", args: ");
            node_list(call.args);
            text(", kwargs: ");
            kwargs(call.kwargs);
            // Here tail follows the byte offsets, whereas Op writes it before them.
            text(", start_byte: " + std::to_string(call.start_byte) + ", end_byte: " + std::to_string(call.end_byte) +
                 ", tail: " + std::string(flag(call.tail)) + " }");
            return;
        }
        case IRKind::PatternStruct: {
            const PatternStructNode& p = n.pattern_struct();
            // The fields are plain strings and not child nodes, so the whole record can be
            // appended directly.
            out_ += " { name: " + quoted(p.name) + ", variant: ";
            out_ += p.variant ? "Some(" + quoted(*p.variant) + ")" : std::string("None");
            out_ += ", fields: [";
            for (size_t i = 0; i < p.fields.size(); ++i) {
                if (i) out_ += ", ";
                out_ += quoted(p.fields[i]);
            }
            out_ += "] }";
            return;
        }
        case IRKind::PatternEnum:
            out_ += " { enum_name: " + quoted(n.pattern_enum().enum_name) +
                    ", variant_name: " + quoted(n.pattern_enum().variant_name) + " }";
            return;
        case IRKind::Slice:
            out_ += " { start: ";
            node(n.slice().start);
            text(", stop: ");
            node(n.slice().stop);
            text(", step: ");
            node(n.slice().step);
            text(" }");
            return;
        case IRKind::Broadcast: {
            // Target and operand may be absent and go through optional; the operator is always
            // present and is queued as a plain node.
            const BroadcastNode& b = n.broadcast();
            out_ += " { target: ";
            optional(b.target);
            text(", operator: ");
            node(b.operator_);
            text(", operand: ");
            optional(b.operand);
            text(", broadcast_type: " + std::string(broadcast_type_name(b.broadcast_type)) + " }");
            return;
        }
        }
    }

    std::string out_;
    std::vector<Fragment> pending_;
    std::vector<Fragment> fragments_;
};

}  // namespace

std::string ir_debug_text(const IR& node) { return DebugWriter().run(node); }

}  // namespace morvel::ir
