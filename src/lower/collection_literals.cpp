// Collection literals: lists, tuples, sets and dicts. Without spreads a literal is one Op that
// builds the collection from its args. With a spread (`*xs`, `**m`), or a dict built from an
// iterable, it becomes a call of a hidden spread builtin over a tuple of tagged entries:
// [False, value] or [True, iterable] for sequences, [False, key, value] or [True, mapping]
// for dicts, each entry an Op TupleLiteral at its own node's bytes.
//
// Each element is converted once; the plain form and the entries are both built from that
// one conversion, whichever the literal turns out to need.
#include <optional>
#include <string>

#include "lower/converter_table.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

namespace {

constexpr std::string_view kSpreadDict = "__morvel_spread_dict";

// One entry of a literal, as written.
struct Entry {
    bool spread = false;
    IR key;    // dicts only; None for spreads
    IR value;
    TSNode span;
};

IR spread_entry(Entry entry, bool with_key) {
    std::vector<IR> parts;
    parts.push_back(IR::make_bool(entry.spread));
    if (with_key && !entry.spread) parts.push_back(std::move(entry.key));
    parts.push_back(std::move(entry.value));
    return Converter::make_op(IROpCode::TupleLiteral, std::move(parts), entry.span);
}

// Call(Ref builtin)[Op TupleLiteral[entries]], both at the literal's bytes.
IR spread_call(std::string_view builtin, std::vector<IR> entries, TSNode literal) {
    IR tuple = Converter::make_op(IROpCode::TupleLiteral, std::move(entries), literal);
    return Converter::make_call(Converter::make_hidden_ref(builtin), ir::node_list(std::move(tuple)), literal);
}

IR build_sequence(std::vector<Entry> entries, bool has_spread, const KindArgs& args, TSNode literal) {
    std::vector<IR> items;
    items.reserve(entries.size());
    if (!has_spread) {
        for (Entry& entry : entries) items.push_back(std::move(entry.value));
        return Converter::make_op(args.opcode, std::move(items), literal);
    }
    for (Entry& entry : entries) items.push_back(spread_entry(std::move(entry), false));
    return spread_call(args.builtin, std::move(items), literal);
}

IR build_dict(std::vector<Entry> entries, bool has_spread, TSNode literal) {
    std::vector<IR> items;
    items.reserve(entries.size());
    if (!has_spread) {
        for (Entry& entry : entries) items.push_back(IR::make_tuple(ir::node_list(std::move(entry.key), std::move(entry.value))));
        return Converter::make_op(IROpCode::DictLiteral, std::move(items), literal);
    }
    for (Entry& entry : entries) items.push_back(spread_entry(std::move(entry), true));
    return spread_call(kSpreadDict, std::move(items), literal);
}

// A key and value pair node (`k: v`, `(k, v)`); fewer than two parts are skipped.
Result<void, ConvertError> add_pair(Converter& cv, TSNode pair, std::vector<Entry>& entries) {
    const NodeList parts = cv.named_children(pair);
    if (parts.size() < 2) return {};
    MORVEL_TRY_ASSIGN(IR key, cv.convert(parts[0]));
    MORVEL_TRY_ASSIGN(IR value, cv.convert(parts[1]));
    entries.push_back({false, std::move(key), std::move(value), pair});
    return {};
}

// `k=v` inside dict(...): the key is the identifier's text.
Result<void, ConvertError> add_keyword_pair(Converter& cv, TSNode kwarg, std::vector<Entry>& entries) {
    const NodeList parts = cv.named_children(kwarg);
    if (parts.size() < 2) return {};
    IR key = IR::make_string(std::string(cv.text(parts[0])));
    MORVEL_TRY_ASSIGN(IR value, cv.convert(parts[1]));
    entries.push_back({false, std::move(key), std::move(value), kwarg});
    return {};
}

// `**m`; without an operand it fails, or is skipped when `skip_empty` is set.
Result<void, ConvertError> add_dict_spread(Converter& cv, TSNode spread, std::vector<Entry>& entries,
                                           bool skip_empty) {
    const NodeList parts = cv.named_children(spread);
    if (parts.empty()) {
        if (skip_empty) return {};
        return err(convert_error(ConvertErrorKind::DictSpreadMissingValue));
    }
    MORVEL_TRY_ASSIGN(IR value, cv.convert(parts[0]));
    entries.push_back({true, IR::none(), std::move(value), spread});
    return {};
}

}  // namespace

ConvertResult convert_sequence_literal(Converter& cv, TSNode node, const KindArgs& args) {
    std::vector<Entry> entries;
    bool has_spread = false;
    for (TSNode items : cv.named_children(node)) {
        if (!Converter::is(items, "collection_items")) continue;
        for (TSNode item : cv.named_children(items)) {
            TSNode element = item;
            if (Converter::is(item, "collection_item")) {
                const NodeList inner = cv.named_children(item);
                if (inner.empty()) continue;
                element = inner[0];
            }
            if (Converter::is(element, "collection_spread")) {
                const NodeList operand = cv.named_children(element);
                if (operand.empty()) return err(convert_error(ConvertErrorKind::CollectionSpreadMissingValue));
                MORVEL_TRY_ASSIGN(IR value, cv.convert(operand[0]));
                entries.push_back({true, IR::none(), std::move(value), element});
                has_spread = true;
            } else {
                MORVEL_TRY_ASSIGN(IR value, cv.convert(element));
                entries.push_back({false, IR::none(), std::move(value), element});
            }
        }
    }
    return build_sequence(std::move(entries), has_spread, args, node);
}

ConvertResult convert_bracket_dict(Converter& cv, TSNode node, const KindArgs&) {
    std::vector<Entry> entries;
    bool has_spread = false;
    for (TSNode items : cv.named_children(node)) {
        if (!Converter::is(items, "bracket_dict_items")) continue;
        for (TSNode item : cv.named_children(items)) {
            if (Converter::is(item, "colon_pair")) {
                MORVEL_TRY(add_pair(cv, item, entries));
            } else if (Converter::is(item, "dict_spread")) {
                MORVEL_TRY(add_dict_spread(cv, item, entries, false));
                has_spread = true;
            }
        }
    }
    return build_dict(std::move(entries), has_spread, node);
}

ConvertResult convert_dict_literal(Converter& cv, TSNode node, const KindArgs&) {
    const NodeList children = cv.named_children(node);
    std::optional<IR> source;
    bool has_items = false;
    for (TSNode child : children) {
        if (Converter::is(child, "dict_from_iterable")) {
            const NodeList inner = cv.named_children(child);
            MORVEL_TRY_ASSIGN(source, cv.convert(inner.empty() ? child : inner[0]));
        } else if (Converter::is(child, "dict_items")) {
            has_items = true;
        }
    }

    std::vector<Entry> entries;
    bool has_spread = false;
    if (source) {
        // The runtime's dict constructor applied to the source, spread first when entries follow.
        IR from_source = Converter::make_call(Converter::make_hidden_ref("dict"), ir::node_list(std::move(*source)), node);
        if (!has_items) return from_source;
        entries.push_back({true, IR::none(), std::move(from_source), node});
        has_spread = true;
    }
    for (TSNode items : children) {
        if (!Converter::is(items, "dict_items")) continue;
        for (TSNode item : cv.named_children(items)) {
            const std::string_view kind = Converter::kind(item);
            if (kind == "dict_pair") {
                MORVEL_TRY(add_pair(cv, item, entries));
            } else if (kind == "dict_kwarg") {
                MORVEL_TRY(add_keyword_pair(cv, item, entries));
            } else if (kind == "dict_spread") {
                const size_t before = entries.size();
                MORVEL_TRY(add_dict_spread(cv, item, entries, source.has_value()));
                has_spread = has_spread || entries.size() > before;
            }
        }
    }
    return build_dict(std::move(entries), has_spread, node);
}

}  // namespace morvel::frontend
