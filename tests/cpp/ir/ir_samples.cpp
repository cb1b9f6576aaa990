// The sample trees and frozen values shared by round-trip, copy and fuzz tests.
#include "ir_samples.h"

#include <cmath>
#include <limits>

#include "ir_test_helpers.h"

namespace irt {

using namespace morvel::ir;

// Builds fresh trees on every call, so a caller may consume them. The names label failures in the
// tests. JsonFuzz asserts that both default-form writers succeed on every entry, so a tree they
// refuse cannot be added here.
std::vector<IrSample> ir_samples() {
    std::vector<IrSample> out;
    auto add = [&](std::string name, IR tree) { out.push_back({std::move(name), std::move(tree)}); };
    add("Int", i(-42));
    add("IntMax", i(std::numeric_limits<int64_t>::max()));
    // The magnitude 9223372036854775808 is one more than int64_t can hold as a positive number, so
    // code that negates after parsing or before printing would overflow on it.
    add("IntMin", i(std::numeric_limits<int64_t>::min()));
    add("Float", f(2.5));
    // -0.0 == 0.0 holds in C++, so only the sign bit tells this value from plain zero.
    add("FloatNegativeZero", f(-0.0));
    add("FloatInfinity", f(std::numeric_limits<double>::infinity()));
    add("String", s("h\xC3\xA9llo \"q\""));
    add("StringEmpty", s(""));
    // The length is explicit because the literal starts with a NUL byte and would otherwise give
    // an empty string.
    add("Bytes", IR::make_bytes(std::string("\x00\xFF\x80", 3)));
    add("Bool", b(true));
    add("None", IR::none());
    add("Decimal", IR::make_decimal("1.10"));
    // Has 23 digits, where int64_t ends at 19, so the value can only travel as text.
    add("BigInt", IR::make_text(IRKind::BigInt, "-12345678901234567890123"));
    add("Imaginary", IR::make_imaginary("2.5"));
    // The inner with_kwarg runs first, so "b" is inserted before "a" and insertion order differs
    // from sorted order. The positions 300 and 1048576 do not fit in one and two bytes
    // respectively.
    add("Op", with_kwarg(with_kwarg(op_at(IROpCode::Add, 300, 1u << 20, true, i(1), ref("x", 4, 5)), "b", i(2)),
                         "a", s("v")));
    add("OpNoArgs", op(IROpCode::Nop));
    add("OpUnionDef", op(IROpCode::UnionDef, id("U")));
    add("Identifier", id("name"));
    add("Ref", ref("x"));
    // The start is above 4294967295 and so needs more than 32 bits. The end lies below the start,
    // so nothing that handles samples may assume ordered positions.
    add("RefPositions", ref("y", 12345678901, 0));
    add("List", list(i(1), s("two")));
    add("Program", program(op(IROpCode::Pop, i(0)), IR::none()));
    add("Tuple", tuple());
    {
        // Entries are pushed one by one because the elements of an initializer list are const and
        // could only be copied, not moved. The two keys have different kinds.
        std::vector<DictEntry> entries;
        entries.push_back({i(1), i(2)});
        entries.push_back({s("k"), list(b(false))});
        add("Dict", IR::make_dict(std::move(entries)));
    }
    add("DictEmpty", IR::make_dict({}));
    // Passes two equal elements to make_set, unlike the other set-like samples.
    add("Set", IR::make_set(node_list(i(3), i(3))));
    {
        // Filled in field by field because the call() helper sets only the callee and the
        // positional arguments.
        CallNode c;
        c.func = id("f");
        c.args = node_list(i(1));
        c.kwargs.insert("sep", s(","));
        c.start_byte = 7;
        c.end_byte = 19;
        c.tail = true;
        add("Call", IR::make_call(std::move(c)));
    }
    add("CallOnAttribute", call(op(IROpCode::GetAttr, id("obj"), s("m"))));
    add("PatternLiteral", IR::make_pattern_literal(i(5)));
    add("PatternVar", IR::make_pattern_var("v"));
    add("PatternWildcard", IR::pattern_wildcard());
    add("PatternOr", IR::make_pattern_or(node_list(IR::make_pattern_literal(i(1)), IR::pattern_wildcard())));
    add("PatternTuple", IR::make_pattern_tuple(node_list(IR::make_pattern_var("a"))));
    add("PatternStruct", IR::make_pattern_struct({"Point", std::nullopt, {"x", "y"}}));
    // Together with its neighbours this covers three states of the optional variant: absent,
    // "Circle" and present but empty. A form that treats an empty string as absent would merge the
    // first and the last.
    add("PatternStructVariant", IR::make_pattern_struct({"Shape", std::string("Circle"), {}}));
    add("PatternStructEmptyVariant", IR::make_pattern_struct({"Shape", std::string(), {"r"}}));
    add("PatternEnum", IR::make_pattern_enum("Color", "Red"));
    // The stop is a None node, which is a real child and not a missing one.
    add("Slice", IR::make_slice(i(1), IR::none(), i(-1)));
    {
        BroadcastNode bc;
        bc.target = id("xs");
        bc.operator_ = s("+");
        bc.operand = i(1);
        bc.broadcast_type = BroadcastType::Binary;
        add("Broadcast", IR::make_broadcast(std::move(bc)));
    }
    {
        // Target and operand stay unset, the counterpart of the sample above where both are
        // present.
        BroadcastNode bc;
        bc.operator_ = id("f");
        bc.broadcast_type = BroadcastType::NDRecursion;
        add("BroadcastNoTargetNoOperand", IR::make_broadcast(std::move(bc)));
    }
    // Nests calls, ops, a list and a tuple inside one another, so that errors in tracking child
    // boundaries show up. The list given to OpIf holds one tuple of a condition and a result.
    add("Nested", program(op(IROpCode::FnDef, id("f"),
                             op(IROpCode::OpBlock,
                                op(IROpCode::OpIf, list(tuple(op(IROpCode::Lt, ref("n"), i(2)), ref("n"))),
                                   op(IROpCode::OpReturn, call(ref("f"), op(IROpCode::Sub, ref("n"), i(1)))))))));
    return out;
}

// Like ir_samples, returns newly built values with a label for each.
std::vector<FrozenSample> frozen_samples() {
    std::vector<FrozenSample> out;
    auto add = [&](std::string name, FrozenValue value) { out.push_back({std::move(name), std::move(value)}); };
    add("Int", FrozenValue::make_int(-7));
    add("IntMin", FrozenValue::make_int(std::numeric_limits<int64_t>::min()));
    add("Float", FrozenValue::make_float(0.1));
    // NaN is unequal to itself, so a plain comparison of doubles cannot confirm that this value
    // survived.
    add("FloatNaN", FrozenValue::make_float(std::nan("0x5")));
    add("String", FrozenValue::make_string("\xE2\x82\xAC uro"));
    add("Bool", FrozenValue::make_bool(false));
    add("None", FrozenValue::none());
    add("List", FrozenValue::make_list({}));
    {
        std::vector<FrozenValue> items;
        items.push_back(FrozenValue::make_int(1));
        items.push_back(FrozenValue::make_string("a"));
        add("Tuple", FrozenValue::make_tuple(std::move(items)));
    }
    {
        std::vector<FrozenEntry> entries;
        entries.push_back({FrozenValue::make_string("k"), FrozenValue::make_int(1)});
        entries.push_back({FrozenValue::make_string("k"), FrozenValue::make_int(2)});  // repeats survive
        add("Dict", FrozenValue::make_dict(std::move(entries)));
    }
    {
        std::vector<FrozenValue> items;
        // Empty bytes sit next to None, two values that a careless encoding could confuse.
        items.push_back(FrozenValue::make_bytes(""));
        items.push_back(FrozenValue::none());
        add("Set", FrozenValue::make_set(std::move(items)));
    }
    // The explicit length keeps the leading NUL and the two bytes after it.
    add("Bytes", FrozenValue::make_bytes(std::string("\x00\x01\xFF", 3)));
    return out;
}

}  // namespace irt
