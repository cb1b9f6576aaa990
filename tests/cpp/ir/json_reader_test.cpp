// The default-form JSON reader: accepted forms, every failure with its message and position,
// the nesting budget, and hostile input (truncation, deep nesting) that must fail cleanly.
#include <gtest/gtest.h>

#include <string>

#include "ir/ir_json_default.h"
#include "ir/ir_json_reader.h"
#include "ir_samples.h"
#include "ir_test_helpers.h"

namespace {

using namespace morvel::ir;
using namespace irt;

// Turns the outcome of a read into one string to compare. If the reader accepts the text, the
// result is "<read: ...>" with the tree, which matches no expected message, so a wrong acceptance
// fails and shows what was read.
std::string failure(std::string_view text) {
    auto read = read_ir_json(text);
    if (read.ok()) return "<read: " + ir_debug_text(read.value()) + ">";
    return read.error().text();
}

// Zero times gives an empty string, which op_chain relies on when it builds a single op.
std::string repeat(std::string_view part, size_t times) {
    std::string out;
    for (size_t k = 0; k < times; ++k) out += part;
    return out;
}

// Each list opens two containers, the node object and its array, and the Int leaf opens one more.
// list_chain(2) is {"List":[{"List":[{"Int":1}]}]} and is 2 * 2 + 1 = 5 containers deep.
std::string list_chain(size_t lists) {
    return repeat(R"({"List":[)", lists) + R"({"Int":1})" + repeat("]}", lists);
}

// Wraps a Nop in ops - 1 Neg nodes. Each level opens three containers: the node object, the record
// object and the args array. The count must be at least 1, because ops - 1 would wrap around at
// zero.
std::string op_chain(size_t ops) {
    const std::string head = R"({"Op":{"opcode":"Neg","args":[)";
    const std::string tail = R"(],"kwargs":{},"tail":false,"start_byte":0,"end_byte":0}})";
    std::string text = repeat(head, ops - 1) + R"({"Op":{"opcode":"Nop","args":[],"kwargs":{},"tail":false,"start_byte":0,"end_byte":0}})";
    return text + repeat(tail, ops - 1);
}

// The tail of the message for an unknown node kind, in the exact order the reader lists the names,
// with BigInt last. A new kind in the reader has to be added here at the same place.
const char kKindList[] =
    "one of `Int`, `Float`, `String`, `Bytes`, `Bool`, `None`, `Decimal`, `Imaginary`, `Op`, `Identifier`, `Ref`, "
    "`List`, `Program`, `Tuple`, `Dict`, `Set`, `Call`, `PatternLiteral`, `PatternVar`, `PatternWildcard`, "
    "`PatternOr`, `PatternTuple`, `PatternStruct`, `PatternEnum`, `Slice`, `Broadcast`, `BigInt`";

// Each case pairs a text the writer need not produce with the tree it must give. The variations
// are the two spellings of kinds without content, records written as arrays, members in another
// order, unknown members and absent optionals.
TEST(JsonReader, LenientFormsReadToTheSameTree) {
    IR add = op(IROpCode::Add, i(1));
    std::vector<std::pair<std::string, IR>> cases;
    auto add_case = [&](std::string text, IR tree) { cases.emplace_back(std::move(text), std::move(tree)); };
    add_case(R"("None")", IR::none());
    add_case(R"( {"None" : null} )", IR::none());
    add_case(R"({"PatternWildcard":null})", IR::pattern_wildcard());
    add_case(R"({"Float":1})", f(1.0));
    add_case(R"({"Float":-2.5e-3})", f(-2.5e-3));
    // A number too small for a double reads as zero, while one too large, such as 1e400, is an
    // error in the failure table.
    add_case(R"({"Float":1e-400})", f(0.0));
    add_case(R"({"Int":9223372036854775807})", i(INT64_MAX));
    add_case(R"({"Int":-9223372036854775808})", i(INT64_MIN));
    // The length 2 is given because the second byte is NUL and would be lost otherwise.
    add_case(R"({"Bytes":[255,0]})", IR::make_bytes(std::string("\xFF\x00", 2)));
    // The pair d83d de00 joins into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
    // which is F0 9F 98 80 in UTF-8. The escaped slash becomes a plain one.
    add_case(R"({"String":"\u00e9\ud83d\ude00\/\b"})", s("\xC3\xA9\xF0\x9F\x98\x80/\b"));
    add_case(R"({"Ref":["x",-3,-1]})", ref("x", -3, -1));
    // In array form the fields have no names, so their order carries the meaning: opcode, args,
    // kwargs, tail, start_byte, end_byte.
    add_case(R"({"Op":["Add",[{"Int":1}],{},false,0,0]})", op(IROpCode::Add, i(1)));
    // Members arrive in reverse order, the opcode uses the object form with null, and the unknown
    // "comment" member is skipped whatever it contains.
    add_case(R"({"Op":{"end_byte":0,"start_byte":0,"tail":false,"kwargs":{},"args":[{"Int":1}],"opcode":{"Add":null},"comment":[[{"deep":[1,2.5,"x",true,null]}]]}})",
             op(IROpCode::Add, i(1)));
    // A repeated keyword is accepted and the later value replaces the earlier one, so x ends as 3
    // and not 1. A repeated record field, such as a second opcode, is an error instead.
    add_case(R"({"Op":{"opcode":"Pop","args":[],"kwargs":{"x":{"Int":1},"y":{"Int":2},"x":{"Int":3}},"tail":true,"start_byte":2,"end_byte":9}})",
             with_kwarg(with_kwarg(op_at(IROpCode::Pop, 2, 9, true), "x", i(3)), "y", i(2)));
    add_case(R"({"Dict":[]})", IR::make_dict({}));
    add_case(R"({"PatternStruct":{"name":"P","fields":[]}})", IR::make_pattern_struct({"P", std::nullopt, {}}));
    {
        BroadcastNode bc;
        bc.operator_ = id("f");
        bc.broadcast_type = BroadcastType::Unary;
        // Target and operand are missing altogether here, and the array form below spells them as
        // null. Both must leave the optional fields unset.
        add_case(R"({"Broadcast":{"operator":{"Identifier":"f"},"broadcast_type":{"Unary":null}}})",
                 IR::make_broadcast(std::move(bc)));
    }
    {
        BroadcastNode bc;
        bc.operator_ = i(0);
        bc.broadcast_type = BroadcastType::Lambda;
        add_case(R"({"Broadcast":[null,{"Int":0},null,"Lambda"]})", IR::make_broadcast(std::move(bc)));
    }
    // 63 lists around an Int open 63 * 2 + 1 = 127 containers, the deepest nesting accepted. The
    // lambda builds the expected tree from the inside out.
    add_case(list_chain(63), [] {
        IR tree = i(1);
        for (int k = 0; k < 63; ++k) tree = list(std::move(tree));
        return tree;
    }());
    for (const auto& [text, tree] : cases) {
        auto read = read_ir_json(text);
        // Stops the test on a failed read, because value() on the next line needs a successful
        // one.
        ASSERT_TRUE(read.ok()) << text << ": " << read.error().text();
        EXPECT_TRUE(IrEqual(read.value(), tree)) << text;
    }
}

TEST(JsonReader, FailuresNameTheProblemAndItsPlace) {
    // Lines count from 1 and columns count the characters consumed on the line, so an empty
    // document fails at column 0. A scalar of the wrong type is reported at its last character: in
    // {"Int":1.0} that is column 10. A container of the wrong type is reported just before its
    // opening bracket: in {"List":{}} that is column 8. Some errors, such as a bare "Int" at the
    // top, have no position until they occur inside another node. list_chain(64) fails at its 64th
    // array, 64 * 9 = 576 characters in, which is the 128th container.
    const std::pair<std::string, std::string> cases[] = {
        // the document
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"42", "expected value at line 1 column 1"},
        {"[1]", "expected value at line 1 column 1"},
        {"null", "expected value at line 1 column 1"},
        {R"("None" x)", "trailing characters at line 1 column 8"},
        {"{\"Int\":1}\n\n  }", "trailing characters at line 3 column 3"},
        // node envelopes
        {R"("Int")", "invalid type: unit variant, expected newtype variant"},
        {R"("Op")", "invalid type: unit variant, expected struct variant"},
        {R"("Ref")", "invalid type: unit variant, expected tuple variant"},
        {R"({"List":["Int"]})", "invalid type: unit variant, expected newtype variant at line 1 column 15"},
        {R"({"Abc":1})", std::string("unknown variant `Abc`, expected ") + kKindList + " at line 1 column 6"},
        {R"({"int":1})", std::string("unknown variant `int`, expected ") + kKindList + " at line 1 column 6"},
        {R"({})", "expected value at line 1 column 2"},
        {R"({1:2})", "key must be a string at line 1 column 2"},
        {R"({"Int" 1})", "expected `:` at line 1 column 8"},
        {R"({"Int":1,"Float":2})", "expected value at line 1 column 8"},
        {R"({"Int":1)", "EOF while parsing an object at line 1 column 8"},
        {R"({"None":0})", "invalid type: integer `0`, expected unit at line 1 column 9"},
        {R"({"None":{"Int":1}})", "invalid type: map, expected unit at line 1 column 8"},
        // scalars
        {R"({"Int":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
        {R"({"Int":-0})", "invalid type: floating point `-0.0`, expected i64 at line 1 column 9"},
        {R"({"Int":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 10"},
        {R"({"Int":1e3})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 10"},
        {R"({"Int":"1"})", "invalid type: string \"1\", expected i64 at line 1 column 10"},
        {R"({"Int":01})", "invalid number at line 1 column 9"},
        {R"({"Int":-})", "invalid number at line 1 column 9"},
        {R"({"Float":null})", "invalid type: unit value, expected f64 at line 1 column 13"},
        {R"({"Float":1e400})", "number out of range at line 1 column 14"},
        {R"({"Float":1.})", "invalid number at line 1 column 12"},
        {R"({"Bool":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
        {R"({"Bool":tru})", "expected ident at line 1 column 12"},
        {R"({"Bytes":[256]})", "invalid value: integer `256`, expected u8 at line 1 column 13"},
        {R"({"Bytes":[-1]})", "invalid value: integer `-1`, expected u8 at line 1 column 12"},
        {R"({"Bytes":"ab"})", "invalid type: string \"ab\", expected a sequence at line 1 column 13"},
        {R"({"String":"a)", "EOF while parsing a string at line 1 column 12"},
        {"{\"String\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
        {R"({"String":"\q"})", "invalid escape at line 1 column 13"},
        {R"({"String":"\u12g4"})", "invalid escape at line 1 column 16"},
        {R"({"String":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 17"},
        {R"({"String":"\ud800x"})", "unexpected end of hex escape at line 1 column 18"},
        {R"({"String":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 23"},
        // arrays and objects
        {R"({"List":[{"Int":1},]})", "trailing comma at line 1 column 20"},
        {R"({"List":[{"Int":1} {"Int":2}]})", "expected `,` or `]` at line 1 column 20"},
        {R"({"List":[{"Int":1})", "EOF while parsing a list at line 1 column 18"},
        {R"({"List":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
        {R"({"Dict":[[{"Int":1}]]})", "Dict entry must be [key, value]"},
        {R"({"Dict":[[]]})", "Dict entry must be [key, value]"},
        {R"({"Dict":[[{"Int":1}],[{"Int":1}"x"]]})", "expected `,` or `]` at line 1 column 32"},
        {R"({"List":[{"Dict":[[{"Int":1},{"Int":2},{"Int":3}]]}]})", "Dict entry must be [key, value] at line 1 column 50"},
        // Ref
        {R"({"Ref":["x",1]})", "invalid length 2, expected tuple variant IR::Ref with 3 elements at line 1 column 14"},
        {R"({"Ref":["x",1,2,3]})", "trailing characters at line 1 column 17"},
        {R"({"Ref":"x"})", "invalid type: string \"x\", expected tuple variant IR::Ref at line 1 column 10"},
        {R"({"Ref":["x",9223372036854775808,0]})", "invalid value: integer `9223372036854775808`, expected isize at line 1 column 31"},
        // records
        {R"({"Op":["Add",[]]})", "invalid length 2, expected struct variant IR::Op with 6 elements at line 1 column 16"},
        {R"({"Op":["Add",[],{},false,0,0,1]})", "trailing characters at line 1 column 30"},
        {R"({"Op":["Add",[],{},false,0,0,]})", "trailing comma at line 1 column 30"},
        {R"({"Op":{"opcode":"Add","args":[],"kwargs":{}}})", "missing field `tail` at line 1 column 44"},
        {R"({"Call":{"func":"None","args":[],"kwargs":{},"end_byte":0}})", "missing field `start_byte` at line 1 column 58"},
        {R"({"Op":{"opcode":"Add","opcode":1}})", "duplicate field `opcode` at line 1 column 30"},
        {R"({"Op":{"opcode":1}})", "expected value at line 1 column 17"},
        {R"({"Op":5})", "invalid type: integer `5`, expected struct variant IR::Op at line 1 column 7"},
        {R"({"Op":{"opcode":"Add","args":[],"kwargs":{},"tail":false,"start_byte":-1,"end_byte":0}})",
         "invalid value: integer `-1`, expected usize at line 1 column 72"},
        {R"({"Op":{"opcode":"Add","args":[],"kwargs":{},"tail":1}})", "invalid type: integer `1`, expected a boolean at line 1 column 52"},
        {R"({"Op":{"opcode":"Add","args":[],"kwargs":[]}})", "invalid type: sequence, expected a map at line 1 column 41"},
        {R"({"Op":{"opcode":"Add","x":[1,}})", "expected value at line 1 column 30"},
        {R"({"Op":{"opcode":"Add","x":[1,]}})", "trailing comma at line 1 column 30"},
        {R"({"Broadcast":{"target":null}})", "missing field `operator` at line 1 column 28"},
        {R"({"Broadcast":[null,"None",null,"Both"]})",
         "unknown variant `Both`, expected one of `Binary`, `Unary`, `If`, `Lambda`, `NDMap`, `NDRecursion` at line 1 column 37"},
        {R"({"Slice":{"start":null,"stop":"None","step":"None"}})", "expected value at line 1 column 19"},
        {R"({"Slice":{"start":"None","step":"None"}})", "missing field `stop` at line 1 column 39"},
        {R"({"PatternEnum":{"enum_name":"E"}})", "missing field `variant_name` at line 1 column 32"},
        {R"({"PatternStruct":{"name":"P","fields":[1]}})", "invalid type: integer `1`, expected a string at line 1 column 40"},
        // the compact form is not read
        {R"({"args":[],"kwargs":{},"op":"Add"})", std::string("unknown variant `args`, expected ") + kKindList + " at line 1 column 7"},
        {"1", "expected value at line 1 column 1"},
        // nesting
        {list_chain(64), "recursion limit exceeded at line 1 column 576"},
        {repeat("[", 100000), "expected value at line 1 column 1"},
    };
    // Compares the whole text, wording and position together, so changing either in the reader
    // means changing the table.
    for (const auto& [text, message] : cases) EXPECT_EQ(failure(text), message) << text;
}

TEST(JsonReader, NestingBudgetCountsEveryOpenContainer) {
    // 42 ops open 42 * 3 = 126 containers, within the limit of 127. With 43 the innermost record
    // object would be the 128th, so the read fails before the end of the chain is reached.
    EXPECT_TRUE(read_ir_json(op_chain(42)).ok());
    auto too_deep = read_ir_json(op_chain(43));
    ASSERT_FALSE(too_deep.ok());
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");

    // Values of unknown members are skipped without spending the budget, at any depth.
    const std::string deep_comment = repeat("[", 20000) + repeat("]", 20000);
    // Slice has no member "c", so its value is skipped. The 20000 arrays go far beyond the 127
    // containers that nodes may open, and the real members follow them, so the skip must stop
    // exactly at the matching bracket for start, stop and step to be found.
    const std::string text = R"({"Slice":{"c":)" + deep_comment + R"(,"start":"None","stop":"None","step":"None"}})";
    auto read = read_ir_json(text);
    ASSERT_TRUE(read.ok()) << read.error().text();
    EXPECT_TRUE(IrEqual(read.value(), IR::make_slice(IR::none(), IR::none(), IR::none())));
    // ... but must still be well-formed.
    EXPECT_FALSE(read_ir_json(R"({"Slice":{"c":)" + repeat("[", 20000) + "}}").ok());
    // Skipping still checks the syntax inside the value: the 1 at column 20 stands where the colon
    // should be.
    EXPECT_EQ(failure(R"({"Slice":{"c":{"a" 1}}})"), "expected `:` at line 1 column 20");
}

// Cuts each written sample at every length short of the full one, in minified and indented form,
// and expects an error each time.
TEST(JsonReader, EveryTruncationOfAValidDocumentFails) {
    for (const IrSample& sample : ir_samples()) {
        // Looks at the kind of the root only, so a float deeper in a tree would not exclude that
        // sample.
        if (sample.tree.is(IRKind::Float)) continue;
        for (bool pretty : {false, true}) {
            auto text = pretty ? write_ir_json_pretty(sample.tree) : write_ir_json(sample.tree);
            ASSERT_TRUE(text.ok());
            const std::string& full = text.value();
            // Starts at 0, the empty document, and stops before the full text, which is valid. A
            // writer that ended its output with a newline would break this test, since the text
            // without that newline is still complete.
            for (size_t cut = 0; cut < full.size(); ++cut) {
                // The view ends at the cut but the rest of the text still follows it in memory, so
                // a reader that ignored the length of the view would find a complete document and
                // be caught here.
                auto read = read_ir_json(std::string_view(full).substr(0, cut));
                ASSERT_FALSE(read.ok()) << sample.name << " cut at " << cut;
                // A cut is noticed while reading, so the error must say where. The errors without
                // a position belong to complete texts, such as a bare "Int".
                EXPECT_TRUE(read.error().position.has_value()) << sample.name << " cut at " << cut;
            }
        }
    }
}

}  // namespace
