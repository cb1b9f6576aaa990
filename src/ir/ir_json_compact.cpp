// Building and printing the compact JSON form.
#include "ir/ir_json_compact.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "base/indentation.h"
#include "ir/json_text.h"

namespace morvel::ir {
namespace {

// A node's slot is reserved before the node is converted, so a container records its
// children's indexes at once and the children are filled in later from the pending stack.
class CompactBuilder {
public:
    // Only a reference is kept, so the json object must outlive the builder.
    explicit CompactBuilder(CompactJson& json) : json_(json) {}

    // Hands out an index and not a reference, because json_.values keeps growing while the index
    // stays valid. The node is only remembered here; run converts it later.
    uint32_t node_slot(const IR& node) {
        // The Null type is more than a placeholder: None nodes and non-finite floats leave it as
        // their final value.
        const uint32_t slot = new_value(CompactType::Null);
        pending_.push_back({&node, slot});
        return slot;
    }

    void run() {
        // The last reserved node is converted first. That order does not affect the result, since
        // each parent already holds its children's slots in the right sequence.
        while (!pending_.empty()) {
            // Copied out, because the entry is popped next and convert pushes new entries onto the
            // same vector.
            auto [node, slot] = pending_.back();
            pending_.pop_back();
            convert(*node, slot);
        }
    }

private:
    struct Pending {
        // Borrowed from the tree being converted, which must stay in place until run has finished.
        const IR* node;
        uint32_t slot;
    };

    uint32_t new_value(CompactType type) {
        json_.values.emplace_back().type = type;
        return static_cast<uint32_t>(json_.values.size() - 1);
    }
    uint32_t new_string(std::string text) {
        const uint32_t slot = new_value(CompactType::String);
        json_.values[slot].text = std::move(text);
        return slot;
    }
    uint32_t new_unsigned(uint64_t number) {
        const uint32_t slot = new_value(CompactType::Unsigned);
        json_.values[slot].unsigned_integer = number;
        return slot;
    }
    // There is no counterpart for false, since a false tail is left out of the output.
    uint32_t new_true() {
        const uint32_t slot = new_value(CompactType::Bool);
        json_.values[slot].flag = true;
        return slot;
    }
    // An array of pending slots, one per node.
    uint32_t compact_value_array(const std::vector<IR>& nodes) {
        std::vector<uint32_t> items;
        items.reserve(nodes.size());
        for (const IR& node : nodes) items.push_back(node_slot(node));
        // The array value is created after its children's slots. If json_.values holds 5 entries
        // and there are two nodes, they get slots 5 and 6 and the array gets 7.
        const uint32_t slot = new_value(CompactType::Array);
        json_.values[slot].items = std::move(items);
        return slot;
    }
    // The strings are complete at once, so nothing is added to pending_.
    uint32_t string_array(const std::vector<std::string>& texts) {
        std::vector<uint32_t> items;
        items.reserve(texts.size());
        for (const std::string& text : texts) items.push_back(new_string(text));
        const uint32_t slot = new_value(CompactType::Array);
        json_.values[slot].items = std::move(items);
        return slot;
    }
    uint32_t kwargs_object(const Kwargs& kwargs) {
        std::vector<CompactMember> members;
        members.reserve(kwargs.size());
        // Each key is paired with a slot whose value is filled in later. The original keyword
        // order is not kept, because set_object sorts the members.
        for (const KwEntry& entry : kwargs) members.push_back({entry.key, node_slot(entry.value)});
        const uint32_t slot = new_value(CompactType::Object);
        set_object(slot, std::move(members));
        return slot;
    }
    uint32_t object(std::vector<CompactMember> members) {
        const uint32_t slot = new_value(CompactType::Object);
        set_object(slot, std::move(members));
        return slot;
    }
    // Every object goes through here, so member order in the output depends on the keys alone and
    // not on the order of the push_back calls in convert. The slot may be a fresh value or a
    // node's Null placeholder, whose type is replaced.
    void set_object(uint32_t slot, std::vector<CompactMember> members) {
        std::sort(members.begin(), members.end(),
                  [](const CompactMember& a, const CompactMember& b) { return a.key < b.key; });
        // The reference is usable because no value is added while it is held. Code that calls a
        // new_ function or node_slot must index json_.values again afterwards.
        CompactValue& value = json_.values[slot];
        value.type = CompactType::Object;
        value.members = std::move(members);
    }
    void set_array(uint32_t slot, std::vector<uint32_t> items) {
        CompactValue& value = json_.values[slot];
        value.type = CompactType::Array;
        value.items = std::move(items);
    }
    // {key: value}
    void set_single(uint32_t slot, std::string key, uint32_t value) {
        // The value's slot was already created while the caller's arguments were evaluated, so
        // only the wrapper remains to be written.
        std::vector<CompactMember> members;
        members.push_back({std::move(key), value});
        set_object(slot, std::move(members));
    }
    // "tail" and "pos" only when they carry information.
    void add_tail_and_position(std::vector<CompactMember>& members, bool tail, uint64_t start, uint64_t end) {
        if (tail) members.push_back({"tail", new_true()});
        // A position of 0, 0 counts as absent. Start 0 with end 3 is still written, as [0,3].
        if (start != 0 || end != 0) {
            std::vector<uint32_t> position{new_unsigned(start), new_unsigned(end)};
            const uint32_t slot = new_value(CompactType::Array);
            json_.values[slot].items = std::move(position);
            members.push_back({"pos", slot});
        }
    }

    // Fills the slot reserved by node_slot. Scalars are stored in it directly; most other kinds
    // become an object whose key names the kind. Children are never converted here, only given
    // slots, so one call handles one node whatever the depth below it.
    void convert(const IR& node, uint32_t slot) {
        switch (node.kind()) {
            case IRKind::Int:
                json_.values[slot].type = CompactType::Int;
                json_.values[slot].integer = node.as_int();
                return;
            case IRKind::Float:
                // JSON has no notation for NaN or the infinities, so these keep the slot's Null
                // type and print as null.
                if (std::isfinite(node.as_float())) {
                    json_.values[slot].type = CompactType::Float;
                    json_.values[slot].number = node.as_float();
                }
                return;
            case IRKind::String:
                json_.values[slot].type = CompactType::String;
                json_.values[slot].text = node.text();
                return;
            case IRKind::Bytes: {
                static constexpr char kHexDigits[] = "0123456789abcdef";
                std::string hex;
                hex.reserve(node.text().size() * 2);
                for (char c : node.text()) {
                    // Plain char may be signed, and a negative value would give a negative index
                    // after the shift. As unsigned, 0xA7 splits into 0xA and 7 and yields "a7".
                    const auto byte = static_cast<unsigned char>(c);
                    hex.push_back(kHexDigits[byte >> 4]);
                    hex.push_back(kHexDigits[byte & 0xF]);
                }
                set_single(slot, "bytes", new_string(std::move(hex)));
                return;
            }
            case IRKind::Bool:
                json_.values[slot].type = CompactType::Bool;
                json_.values[slot].flag = node.as_bool();
                return;
            case IRKind::None: return;
            // Decimal, BigInt and Imaginary carry their stored text unchanged inside a tagged
            // object, so no digits are lost to a JSON number and they stay distinct from a String.
            case IRKind::Decimal: set_single(slot, "decimal", new_string(node.text())); return;
            case IRKind::BigInt: set_single(slot, "bigint", new_string(node.text())); return;
            case IRKind::Imaginary: set_single(slot, "imaginary", new_string(node.text())); return;
            case IRKind::Op: {
                // Add with args Int 1 and Ref x, no keywords, tail false and bytes 0 to 3 prints
                // as {"args":[1,{"ref":"x"}],"kwargs":{},"op":"Add","pos":[0,3]}.
                const OpNode& op = node.op();
                std::vector<CompactMember> members;
                members.push_back({"op", new_string(std::string(ir_opcode_name(op.opcode)))});
                members.push_back({"args", compact_value_array(op.args)});
                members.push_back({"kwargs", kwargs_object(op.kwargs)});
                add_tail_and_position(members, op.tail, op.start_byte, op.end_byte);
                set_object(slot, std::move(members));
                return;
            }
            case IRKind::Identifier: set_single(slot, "id", new_string(node.text())); return;
            // Only the name is kept; the start and end of the Ref do not appear in this form.
            case IRKind::Ref: set_single(slot, "ref", new_string(node.ref().name)); return;
            case IRKind::List: set_single(slot, "list", compact_value_array(node.items())); return;
            case IRKind::Program: set_single(slot, "program", compact_value_array(node.items())); return;
            // A Tuple is the bare array, while List, Set and Program wrap theirs in a tagged
            // object; that wrapper is what tells them apart.
            case IRKind::Tuple: {
                std::vector<uint32_t> items;
                items.reserve(node.items().size());
                for (const IR& item : node.items()) items.push_back(node_slot(item));
                set_array(slot, std::move(items));
                return;
            }
            case IRKind::Dict: {
                std::vector<uint32_t> entries;
                entries.reserve(node.dict_entries().size());
                // Each entry becomes a two-element array, because a key can be any node whereas
                // JSON object keys must be strings. Entry order is kept:
                // {"dict":[[1,"a"],[2,"b"]]}.
                for (const DictEntry& entry : node.dict_entries()) {
                    std::vector<uint32_t> pair{node_slot(entry.key), node_slot(entry.value)};
                    const uint32_t pair_slot = new_value(CompactType::Array);
                    json_.values[pair_slot].items = std::move(pair);
                    entries.push_back(pair_slot);
                }
                const uint32_t list = new_value(CompactType::Array);
                json_.values[list].items = std::move(entries);
                set_single(slot, "dict", list);
                return;
            }
            case IRKind::Set: set_single(slot, "set", compact_value_array(node.items())); return;
            case IRKind::Call: {
                const CallNode& call = node.call();
                std::vector<CompactMember> members;
                members.push_back({"call", node_slot(call.func)});
                members.push_back({"args", compact_value_array(call.args)});
                members.push_back({"kwargs", kwargs_object(call.kwargs)});
                add_tail_and_position(members, call.tail, call.start_byte, call.end_byte);
                set_object(slot, std::move(members));
                return;
            }
            case IRKind::PatternLiteral: set_single(slot, "pat_lit", node_slot(node.pattern_literal())); return;
            case IRKind::PatternVar: set_single(slot, "pat_var", new_string(node.text())); return;
            case IRKind::PatternWildcard:
                // The wildcard is a plain string with no tag. The slot's text is still empty here,
                // so the push leaves exactly "_".
                json_.values[slot].type = CompactType::String;
                json_.values[slot].text.push_back('_');
                return;
            case IRKind::PatternOr: set_single(slot, "pat_or", compact_value_array(node.items())); return;
            case IRKind::PatternTuple: set_single(slot, "pat_tuple", compact_value_array(node.items())); return;
            case IRKind::PatternStruct: {
                const PatternStructNode& pattern = node.pattern_struct();
                std::vector<CompactMember> members;
                members.push_back({"name", new_string(pattern.name)});
                // A missing variant is written as an explicit null, so the member is present in
                // every pat_struct.
                members.push_back(
                    {"variant", pattern.variant ? new_string(*pattern.variant) : new_value(CompactType::Null)});
                members.push_back({"fields", string_array(pattern.fields)});
                set_single(slot, "pat_struct", object(std::move(members)));
                return;
            }
            case IRKind::PatternEnum: {
                const PatternEnumNode& pattern = node.pattern_enum();
                std::vector<CompactMember> members;
                members.push_back({"enum", new_string(pattern.enum_name)});
                members.push_back({"variant", new_string(pattern.variant_name)});
                set_single(slot, "pat_enum", object(std::move(members)));
                return;
            }
            case IRKind::Slice: {
                const SliceNode& slice = node.slice();
                // Braced initialisers are evaluated left to right, so the array holds start, stop,
                // step in that order. All three are nodes and each gets a slot.
                std::vector<uint32_t> items{node_slot(slice.start), node_slot(slice.stop), node_slot(slice.step)};
                const uint32_t list = new_value(CompactType::Array);
                json_.values[list].items = std::move(items);
                set_single(slot, "slice", list);
                return;
            }
            case IRKind::Broadcast: {
                const BroadcastNode& broadcast = node.broadcast();
                std::vector<CompactMember> members;
                members.push_back(
                    {"broadcast", new_string(std::string(broadcast_type_name(broadcast.broadcast_type)))});
                members.push_back({"operator", node_slot(broadcast.operator_)});
                // An absent target or operand is omitted, unlike the null variant of pat_struct.
                // With both present the sorted keys are broadcast, operand, operator, target.
                if (broadcast.target) members.push_back({"target", node_slot(*broadcast.target)});
                if (broadcast.operand) members.push_back({"operand", node_slot(*broadcast.operand)});
                set_object(slot, std::move(members));
                return;
            }
        }
    }

    CompactJson& json_;
    std::vector<Pending> pending_;
};

void append_scalar(std::string& out, const CompactValue& value) {
    switch (value.type) {
        case CompactType::Null: out += "null"; return;
        case CompactType::Bool: out += value.flag ? "true" : "false"; return;
        case CompactType::Int: append_json_int(out, value.integer); return;
        case CompactType::Unsigned: append_json_uint(out, value.unsigned_integer); return;
        case CompactType::Float: append_json_float(out, value.number); return;
        case CompactType::String: append_json_string(out, value.text); return;
        // Containers write nothing here; print emits their brackets and children.
        case CompactType::Array:
        case CompactType::Object: return;
    }
}

// Meaningful for containers only: any type other than Array is measured by its members. Both calls
// in print come after a container check or on an already opened container.
size_t child_count(const CompactValue& value) {
    return value.type == CompactType::Array ? value.items.size() : value.members.size();
}

// Walks the value table from the root with its own stack of open containers, so nesting does not
// use the call stack. Both layouts share this walk and differ only in whitespace.
std::string print(const CompactJson& json, bool pretty) {
    struct Open {
        // The index of an open container, with next as the position of the child to write next.
        uint32_t value;
        size_t next;
    };
    std::string out;
    out.reserve(128);
    std::vector<Open> open;
    // Writes a value where it stands; a non-empty container is opened and left for the loop.
    auto begin_value = [&](uint32_t index) {
        const CompactValue& value = json.values[index];
        const bool container = value.type == CompactType::Array || value.type == CompactType::Object;
        if (!container) {
            append_scalar(out, value);
            return;
        }
        const bool array = value.type == CompactType::Array;
        // Empty containers are finished on the spot, so the pretty form shows [] or {} without a
        // line break inside.
        if (child_count(value) == 0) {
            out += array ? "[]" : "{}";
            return;
        }
        out.push_back(array ? '[' : '{');
        open.push_back({index, 0});
    };
    // A scalar root is fully written by this call; the stack stays empty and the loop does not
    // run.
    begin_value(json.root);
    while (!open.empty()) {
        // A copy, because begin_value may push onto open and move its elements. It also keeps the
        // old next value for the lookups after the increment below.
        const Open top = open.back();
        const CompactValue& value = json.values[top.value];
        const bool array = value.type == CompactType::Array;
        if (top.next == child_count(value)) {
            // Popped before the indentation is written, so the closing bracket lines up with the
            // line that opened the container and not with its children.
            open.pop_back();
            if (pretty) {
                out.push_back('\n');
                append_indentation(out, open.size());
            }
            out.push_back(array ? ']' : '}');
            continue;
        }
        // The comma goes before every child but the first, which leaves none after the last.
        if (top.next > 0) out.push_back(',');
        if (pretty) {
            out.push_back('\n');
            // The container itself is on the stack, so its size is already the children's depth:
            // members of the root object are indented by 1.
            append_indentation(out, open.size());
        }
        // Must happen before begin_value, which may push the child and make it the new back; the
        // increment would then skip the child's first element.
        open.back().next++;
        uint32_t child;
        if (array) {
            child = value.items[top.next];
        } else {
            const CompactMember& member = value.members[top.next];
            append_json_string(out, member.key);
            out += pretty ? ": " : ":";
            child = member.value;
        }
        begin_value(child);
    }
    return out;
}

}  // namespace

CompactJson ir_to_compact_value(const IR& tree) {
    CompactJson json;
    CompactBuilder builder(json);
    // Reserving the root slot also queues the tree, so this has to come before run, which would
    // otherwise find nothing to do.
    json.root = builder.node_slot(tree);
    builder.run();
    return json;
}

std::string print_compact_json(const CompactJson& value) { return print(value, false); }

std::string print_compact_json_pretty(const CompactJson& value) { return print(value, true); }

}  // namespace morvel::ir
