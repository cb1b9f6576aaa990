// Writing the default JSON form. Both layouts share one walker; the indented one only adds
// line breaks and indentation (capped, base/indentation.h) around the same tokens.
#include "ir/ir_json_default.h"

#include <string_view>

#include "base/indentation.h"
#include "ir/json_text.h"

namespace morvel::ir {

namespace {

// Writes an IR tree as JSON text in one recursive pass over a single string buffer. A node goes
// through child, which counts depth, then write_node, which puts the kind tag, then write_content,
// which writes the payload and sends nested nodes back to child. Each open array or object is a
// Container local to the method that opened it, while the bracket level is shared and drives the
// indentation. A tree that is too deep sets a flag instead of stopping the walk, so write must be
// checked before take; write_with does this and returns either the text or an error.
class DefaultJsonWriter {
public:
    explicit DefaultJsonWriter(bool pretty) : pretty_(pretty) { out_.reserve(128); }

    // False when the tree is too deep to write; the text is then incomplete.
    bool write(const IR& tree) {
        // The root also goes through child, so it counts as the first level of depth.
        child(tree);
        return !too_deep_;
    }

    // Moves the buffer out and leaves the writer without its text, so it is called once, after
    // write has returned true.
    std::string take() { return std::move(out_); }

private:
    // One open array or object: whether an element was written, for commas and the layout of
    // the closing bracket.
    struct Container {
        bool empty = true;
    };

    // The level rises after the bracket is written, so the first newline from next_item already
    // indents one step deeper than the line holding the bracket.
    Container open(char bracket) {
        out_.push_back(bracket);
        ++level_;
        return {};
    }
    void close(const Container& container, char bracket) {
        // The level drops before the line break, which puts the closing bracket under the line
        // that opened it. An empty container gets no break and prints as [] or {} in both layouts.
        --level_;
        if (pretty_ && !container.empty) newline();
        out_.push_back(bracket);
    }
    // The comma goes in front of every item but the first, so no caller has to know which item is
    // last and no trailing comma can appear.
    void next_item(Container& container) {
        if (!container.empty) out_.push_back(',');
        container.empty = false;
        if (pretty_) newline();
    }
    void key(Container& container, std::string_view name) {
        next_item(container);
        append_json_string(out_, name);
        out_.push_back(':');
        if (pretty_) out_.push_back(' ');
    }
    void newline() {
        out_.push_back('\n');
        append_indentation(out_, level_);
    }

    void child(const IR& node) {
        // Tested before counting, so exactly kMaxIrDepth nested nodes are written. With a limit of
        // 2 the root would see 0, its child 1, and a grandchild would see 2 and be refused.
        if (depth_ >= kMaxIrDepth) {
            // The flag is not cleared again. The walk goes on with the siblings, but the text now
            // lacks a value where this node belonged, which is why write reports failure.
            too_deep_ = true;
            return;
        }
        ++depth_;
        write_node(node);
        --depth_;
    }

    void write_position_member(Container& record, std::string_view name, uint64_t value) {
        key(record, name);
        append_json_uint(out_, value);
    }
    void write_tail_member(Container& record, bool tail) {
        key(record, "tail");
        out_ += tail ? "true" : "false";
    }
    void write_signed_position_item(Container& items, int64_t value) {
        next_item(items);
        append_json_int(out_, value);
    }
    void write_opcode_member(Container& record, IROpCode opcode) {
        key(record, "opcode");
        append_json_string(out_, ir_opcode_name(opcode));
    }
    void write_broadcast_type_member(Container& record, BroadcastType type) {
        key(record, "broadcast_type");
        append_json_string(out_, broadcast_type_name(type));
    }

    void node_array(const std::vector<IR>& nodes) {
        Container items = open('[');
        for (const IR& node : nodes) {
            next_item(items);
            child(node);
        }
        close(items, ']');
    }
    // Members follow the iteration order of the keyword list and are not sorted here.
    void keyword_object(const Kwargs& kwargs) {
        Container members = open('{');
        for (const KwEntry& entry : kwargs) {
            key(members, entry.key);
            child(entry.value);
        }
        close(members, '}');
    }
    void optional_node(const std::optional<IR>& node) {
        if (node) {
            child(*node);
        } else {
            // A bare null means that there is no node. It differs from a present node of kind
            // None, which is written as the string "None", and read_optional_node in the reader
            // relies on that difference.
            out_ += "null";
        }
    }

    void write_node(const IR& node) {
        const IRKind kind = node.kind();
        // These two kinds carry no content, so the name alone is the whole node and no object is
        // opened.
        if (kind == IRKind::None || kind == IRKind::PatternWildcard) {
            append_json_string(out_, ir_kind_name(kind));
            return;
        }
        // The tag object is a container of its own, so in the indented layout each tagged node
        // adds a level before its content starts. An Int of 5 is {"Int":5} when minified.
        Container tag = open('{');
        key(tag, ir_kind_name(kind));
        write_content(node);
        close(tag, '}');
    }

    void write_content(const IR& node) {
        switch (node.kind()) {
            case IRKind::Int: append_json_int(out_, node.as_int()); return;
            case IRKind::Float: append_json_float(out_, node.as_float()); return;
            case IRKind::Bool: out_ += node.as_bool() ? "true" : "false"; return;
            case IRKind::String:
            // The numeric kinds in this group are written as strings, so their digits are kept as
            // they stand and are not rounded to a double.
            case IRKind::Decimal:
            case IRKind::BigInt:
            case IRKind::Imaginary:
            case IRKind::Identifier:
            case IRKind::PatternVar: append_json_string(out_, node.text()); return;
            case IRKind::Bytes: {
                Container items = open('[');
                for (char byte : node.text()) {
                    next_item(items);
                    // Plain char may be signed. Without the cast a byte of 0xFF would become -1
                    // and then a huge unsigned number; with it the text says 255.
                    append_json_uint(out_, static_cast<unsigned char>(byte));
                }
                close(items, ']');
                return;
            }
            case IRKind::List:
            case IRKind::Program:
            case IRKind::Tuple:
            case IRKind::Set:
            case IRKind::PatternOr:
            case IRKind::PatternTuple: node_array(node.items()); return;
            case IRKind::Op: {
                const OpNode& op = node.op();
                Container record = open('{');
                write_opcode_member(record, op.opcode);
                key(record, "args");
                node_array(op.args);
                key(record, "kwargs");
                keyword_object(op.kwargs);
                // An Op has its tail before the positions while a Call has it after them. The
                // reader finds object members by name, but it lists them in this same order for
                // its positional form.
                write_tail_member(record, op.tail);
                write_position_member(record, "start_byte", op.start_byte);
                write_position_member(record, "end_byte", op.end_byte);
                close(record, '}');
                return;
            }
            case IRKind::Call: {
                const CallNode& call = node.call();
                Container record = open('{');
                key(record, "func");
                child(call.func);
                key(record, "args");
                node_array(call.args);
                key(record, "kwargs");
                keyword_object(call.kwargs);
                write_position_member(record, "start_byte", call.start_byte);
                write_position_member(record, "end_byte", call.end_byte);
                write_tail_member(record, call.tail);
                close(record, '}');
                return;
            }
            // A Ref is a fixed array of name, start and end rather than an object, for example
            // ["x",-1,-1]. The positions are signed, so negative values can be written.
            case IRKind::Ref: {
                const RefNode& ref = node.ref();
                Container items = open('[');
                next_item(items);
                append_json_string(out_, ref.name);
                write_signed_position_item(items, ref.start);
                write_signed_position_item(items, ref.end);
                close(items, ']');
                return;
            }
            // Dict keys are nodes, which JSON object keys cannot be, so the entries become an
            // array of [key, value] pairs. Order and repeated keys survive this way.
            case IRKind::Dict: {
                Container entries = open('[');
                for (const DictEntry& entry : node.dict_entries()) {
                    next_item(entries);
                    Container pair = open('[');
                    next_item(pair);
                    child(entry.key);
                    next_item(pair);
                    child(entry.value);
                    close(pair, ']');
                }
                close(entries, ']');
                return;
            }
            // The content is a complete tagged node, as in {"PatternLiteral":{"Int":1}}, and it
            // uses up one more level of depth.
            case IRKind::PatternLiteral: child(node.pattern_literal()); return;
            case IRKind::PatternStruct: {
                const PatternStructNode& pattern = node.pattern_struct();
                Container record = open('{');
                key(record, "name");
                append_json_string(out_, pattern.name);
                key(record, "variant");
                // An absent variant is written as null instead of being left out, so the record
                // has the same three members either way.
                if (pattern.variant) {
                    append_json_string(out_, *pattern.variant);
                } else {
                    out_ += "null";
                }
                key(record, "fields");
                Container fields = open('[');
                for (const std::string& field : pattern.fields) {
                    next_item(fields);
                    append_json_string(out_, field);
                }
                close(fields, ']');
                close(record, '}');
                return;
            }
            case IRKind::PatternEnum: {
                const PatternEnumNode& pattern = node.pattern_enum();
                Container record = open('{');
                key(record, "enum_name");
                append_json_string(out_, pattern.enum_name);
                key(record, "variant_name");
                append_json_string(out_, pattern.variant_name);
                close(record, '}');
                return;
            }
            case IRKind::Slice: {
                const SliceNode& slice = node.slice();
                Container record = open('{');
                key(record, "start");
                child(slice.start);
                key(record, "stop");
                child(slice.stop);
                key(record, "step");
                child(slice.step);
                close(record, '}');
                return;
            }
            case IRKind::Broadcast: {
                const BroadcastNode& broadcast = node.broadcast();
                Container record = open('{');
                key(record, "target");
                // The target and the operand may be missing and then print as null, while the
                // operator is required and goes straight to child.
                optional_node(broadcast.target);
                key(record, "operator");
                child(broadcast.operator_);
                key(record, "operand");
                optional_node(broadcast.operand);
                write_broadcast_type_member(record, broadcast.broadcast_type);
                close(record, '}');
                return;
            }
            // Listed so that the switch names these kinds too and needs no default, which lets the
            // compiler warn when a new kind is not handled.
            case IRKind::None:
            case IRKind::PatternWildcard: return;  // written as bare names by write_node
        }
    }

    std::string out_;
    bool pretty_;
    // Counts open brackets for the indentation, whereas depth_ counts nested nodes for the limit.
    // They drift apart: a node inside the args of an Op is one node deeper but three brackets
    // deeper.
    size_t level_ = 0;
    size_t depth_ = 0;
    bool too_deep_ = false;
};

Result<std::string, JsonWriteError> write_with(const IR& tree, bool pretty) {
    DefaultJsonWriter writer(pretty);
    if (!writer.write(tree)) {
        // The partial text is dropped together with the writer, so a caller gets either the full
        // text or this message.
        return err(JsonWriteError{"IR tree nested deeper than " + std::to_string(kMaxIrDepth) + " levels"});
    }
    return writer.take();
}

}  // namespace

Result<std::string, JsonWriteError> write_ir_json(const IR& tree) { return write_with(tree, false); }

Result<std::string, JsonWriteError> write_ir_json_pretty(const IR& tree) { return write_with(tree, true); }

}  // namespace morvel::ir
