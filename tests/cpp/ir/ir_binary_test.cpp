// The compact binary form of IR trees: exact bytes, round trips of every kind, decode errors,
// truncation, hostile lengths and depth.
#include <gtest/gtest.h>

#include <set>

#include "ir/ir_binary.h"
#include "ir/ir_children.h"
#include "ir_samples.h"
#include "ir_test_helpers.h"

namespace ir_binary_test {

using namespace morvel::ir;
using namespace irt;

// Checks the compact bytes of IR trees by encoding hand-built trees, decoding them and comparing
// both the tree and the bytes. Malformed hex shows which error each broken field gives, and
// cutting valid encodings short shows that truncation is told apart from bad data. The depth tests
// rely on an uneven rule: the encoder writes trees of any depth tried here, while the decoder
// refuses those beyond kMaxIrDepth.
ByteBuffer encoded(const IR& node) {
    ByteBuffer out;
    encode_ir(node, out);
    return out;
}

TEST(IrBinary, ExactBytesOfSmallTrees) {
    std::vector<DictEntry> entries;
    entries.push_back({i(1), i(2)});
    // 0E is the kind and 01 the entry count. Each entry then starts with a marker byte 02 before
    // its key and value, which the frozen form does not have.
    EXPECT_EQ(to_hex(encoded(IR::make_dict(std::move(entries)))), "0E 01 02 00 02 00 04");
    // The opcode byte is the opcode's value less one, so Add, value 1, is 00. Then come two
    // arguments, no keywords, tail, start and end.
    EXPECT_EQ(to_hex(encoded(op_at(IROpCode::Add, 0, 3, false, i(1), i(2)))), "08 00 02 00 02 00 04 00 00 00 03");
    // Ref positions are signed and use zigzag, so the default -1 becomes 01. The positions of Op
    // and Call are written plainly, so there 01 means 1.
    EXPECT_EQ(to_hex(encoded(ref("x"))), "0A 01 78 01 01");
    // Call writes tail after the positions, Op before them.
    IR c = call(id("f"));
    c.call().start_byte = 1;
    c.call().end_byte = 2;
    c.call().tail = true;
    EXPECT_EQ(to_hex(encoded(c)), "10 09 01 66 00 00 01 02 01");
    EXPECT_EQ(to_hex(encoded(with_kwarg(op_at(IROpCode::UnionDef, 1, 2, true), "k", b(false)))),
              "08 47 00 01 01 6B 04 00 01 01 02");
    // An optional child starts with 00 when absent or 01 when present. The operator has no such
    // byte, so its 05 is the None node itself.
    BroadcastNode bc;
    bc.operator_ = IR::none();
    bc.operand = i(0);
    bc.broadcast_type = BroadcastType::If;
    EXPECT_EQ(to_hex(encoded(IR::make_broadcast(std::move(bc)))), "19 00 05 01 00 00 02");
    EXPECT_EQ(to_hex(encoded(IR::make_pattern_struct({"P", std::string("V"), {"x"}}))), "16 01 50 01 01 56 01 01 78");
    EXPECT_EQ(to_hex(encoded(IR::make_pattern_struct({"P", std::nullopt, {}}))), "16 01 50 00 00");
}

TEST(IrBinary, EveryKindRoundTrips) {
    std::set<IRKind> kinds;
    for (auto& sample : ir_samples()) {
        SCOPED_TRACE(sample.name);
        kinds.insert(sample.tree.kind());
        ByteBuffer bytes = encoded(sample.tree);
        ByteReader reader(bytes);
        auto back = decode_ir(reader);
        ASSERT_TRUE(back.ok()) << decode_error_text(back.error());
        EXPECT_EQ(reader.position(), bytes.size());
        EXPECT_TRUE(IrEqual(*back, sample.tree));
        // Encoding the decoded tree again must give the same bytes, a check that does not depend
        // on how IrEqual compares.
        EXPECT_EQ(encoded(*back), bytes);
    }
    EXPECT_EQ(kinds.size(), kIrKindCount);
}

TEST(IrBinary, KeywordOrderSurvives) {
    // The keys are added as b, then a, so a decoder that sorted them would swap the two.
    IR node = with_kwarg(with_kwarg(op(IROpCode::Call), "b", i(1)), "a", i(2));
    auto back = decode_ir(encoded(node));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->op().kwargs[0].key, "b");
    EXPECT_EQ(back->op().kwargs[1].key, "a");
}

TEST(IrBinary, EveryOpcodeRoundTrips) {
// Each row becomes a block of its own, so the name back can be declared again for every opcode.
#define MORVEL_IR_OPERATOR(name, value, ...)                                   \
    {                                                                   \
        auto back = decode_ir(encoded(op(IROpCode::name)));             \
        ASSERT_TRUE(back.ok()) << #name;                                \
        EXPECT_EQ(back->op().opcode, IROpCode::name);                   \
    }
#include "ir/operators.def"
#undef MORVEL_IR_OPERATOR
}

TEST(IrBinary, DecodeErrors) {
    struct Case {
        const char* name;
        const char* bytes;
        DecodeError error;
    };
    // Bad values are mostly the first one past the valid range: kind 27, opcode byte 72, broadcast
    // type 6, option tag 2. In the repeated keyword case both entries are well formed, and only
    // the second use of the name k is wrong. The last case nests Program, List and Tuple around an
    // unknown kind to show that an inner error comes out unchanged.
    const Case cases[] = {
        {"empty input", "", DecodeError::EndOfInput},
        {"kind 27", "1B", DecodeError::BadTag},
        {"kind 200", "C8 01", DecodeError::BadTag},
        {"over-long kind", "FF FF FF FF 7F", DecodeError::BadVarint},
        {"opcode byte 72 is value 73", "08 48 00 00 00 00 00", DecodeError::BadOpcode},
        {"opcode byte 255", "08 FF 00 00 00 00 00", DecodeError::BadOpcode},
        {"op tail 2", "08 00 00 00 02 00 00", DecodeError::BadBool},
        {"bool 7", "04 07", DecodeError::BadBool},
        {"identifier not utf-8", "09 01 FF", DecodeError::BadUtf8},
        {"keyword name not utf-8", "08 00 00 01 01 FF 05 00 00 00", DecodeError::BadUtf8},
        {"repeated keyword", "08 00 00 02 01 6B 05 01 6B 05 00 00 00", DecodeError::DuplicateKeyword},
        {"dict entry marker 3", "0E 01 03 00 02 00 04", DecodeError::BadDictEntry},
        {"dict entry marker 1", "0E 01 01 00 02", DecodeError::BadDictEntry},
        {"broadcast target tag 2", "19 02 05 00 00", DecodeError::BadOptionTag},
        {"broadcast operand tag 9", "19 00 05 09", DecodeError::BadOptionTag},
        {"broadcast type 6", "19 00 05 00 06", DecodeError::BadBroadcastType},
        {"pattern struct variant tag 2", "16 01 50 02", DecodeError::BadOptionTag},
        {"ref start cut short", "0A 01 78 80", DecodeError::EndOfInput},
        {"list count beyond input", "0B FF FF FF FF FF FF FF FF 7F 05", DecodeError::EndOfInput},
        {"string length beyond input", "02 FF FF FF FF FF FF FF FF 7F 61", DecodeError::EndOfInput},
        {"bytes length beyond input", "03 80 80 80 80 80 80 80 80 01", DecodeError::EndOfInput},
        {"kwargs count beyond input", "08 00 00 FF FF FF FF 0F", DecodeError::EndOfInput},
        {"dict count beyond input", "0E FF FF FF FF FF FF FF FF 01", DecodeError::EndOfInput},
        {"pattern fields count beyond input", "16 01 50 00 FF FF FF FF 0F", DecodeError::EndOfInput},
        {"start_byte varint too long", "08 00 00 00 00 FF FF FF FF FF FF FF FF FF 7F", DecodeError::BadVarint},
        {"bad node deep inside", "0C 01 0B 01 0D 01 1B", DecodeError::BadTag},
    };
    for (const auto& c : cases) {
        auto r = decode_ir(hex(c.bytes));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name << ": " << decode_error_text(r.error());
    }
}

TEST(IrBinary, EveryProperPrefixOfAValidEncodingIsEndOfInput) {
    for (auto& sample : ir_samples()) {
        ByteBuffer bytes = encoded(sample.tree);
        // Stops one byte short of the full size, since the complete encoding is valid.
        for (size_t n = 0; n < bytes.size(); ++n) {
            auto r = decode_ir(std::span<const uint8_t>(bytes.data(), n));
            ASSERT_FALSE(r.ok()) << sample.name << " prefix " << n;
            EXPECT_EQ(r.error(), DecodeError::EndOfInput) << sample.name << " prefix " << n;
        }
    }
}

// `depth` levels: PatternLiteral wrappers around a None.
ByteBuffer nested_literals(size_t depth) {
    // PatternLiteral has no count, so one byte 11 makes a level, and a depth of 3 gives 11 11 05.
    // The depth must be at least 1, because 0 - 1 would wrap around to a huge size.
    ByteBuffer bytes(depth - 1, 0x11);
    bytes.push_back(0x05);
    return bytes;
}

TEST(IrBinary, NestingIsBoundedByTheDepthLimit) {
    auto at_limit = decode_ir(nested_literals(kMaxIrDepth));
    ASSERT_TRUE(at_limit.ok());
    // The innermost None counts as a level, in ir_depth as well as in the decoder's limit.
    EXPECT_EQ(ir_depth(*at_limit), kMaxIrDepth);
    EXPECT_EQ(decode_ir(nested_literals(kMaxIrDepth + 1)).error(), DecodeError::TooDeep);
    EXPECT_EQ(decode_ir(nested_literals(1000000)).error(), DecodeError::TooDeep);
    // Depth counts through every kind of container, not only boxed children.
    ByteBuffer lists;
    // Starting from 0 gives kMaxIrDepth lists, and the None inside them is the one level too many.
    for (size_t k = 0; k < kMaxIrDepth; ++k) {
        lists.push_back(0x0B);
        lists.push_back(0x01);
    }
    lists.push_back(0x05);
    EXPECT_EQ(decode_ir(lists).error(), DecodeError::TooDeep);
}

// Wraps `inner` in one more level through a given kind of child slot.
IR wrap(int how, IR inner) {
    // The slots are, in order, an argument, the called function, a keyword value, a dict value,
    // the step of a slice and the target of a broadcast. A new case here also needs a higher bound
    // in the loop that calls this.
    switch (how) {
    case 0: return op(IROpCode::Neg, std::move(inner));
    case 1: return call(std::move(inner));
    case 2: return with_kwarg(op(IROpCode::Call), "k", std::move(inner));
    case 3: {
        std::vector<DictEntry> entries;
        entries.push_back({IR::none(), std::move(inner)});
        return IR::make_dict(std::move(entries));
    }
    case 4: return IR::make_slice(IR::none(), IR::none(), std::move(inner));
    default: {
        BroadcastNode bc;
        bc.target = std::move(inner);
        bc.operator_ = IR::none();
        return IR::make_broadcast(std::move(bc));
    }
    }
}

TEST(IrBinary, TreesAtTheDepthLimitDecodeThroughEveryKindOfChildSlot) {
    for (int how = 0; how < 6; ++how) {
        IR tree = i(7);
        // The Int is the first level, so the loop adds kMaxIrDepth - 1 wrappers and ends exactly
        // at the limit.
        for (size_t k = 1; k < kMaxIrDepth; ++k) tree = wrap(how, std::move(tree));
        ASSERT_EQ(ir_depth(tree), kMaxIrDepth);
        auto back = decode_ir(encoded(tree));
        ASSERT_TRUE(back.ok()) << how;
        EXPECT_TRUE(ir_equal(*back, tree)) << how;
        // One more wrapper in the same slot must tip the tree over, which shows that this slot is
        // counted at all.
        tree = wrap(how, std::move(tree));
        EXPECT_EQ(decode_ir(encoded(tree)).error(), DecodeError::TooDeep) << how;
    }
}

TEST(IrBinary, TreesDeeperThanTheLimitEncodeButDoNotDecode) {
    IR tree = i(0);
    // The tree is built in memory because the encoder is under test too: it has to get through
    // 50000 levels before the decoder can refuse the bytes.
    for (size_t k = 0; k < 50000; ++k) tree = op(IROpCode::Neg, std::move(tree));
    ByteBuffer bytes = encoded(tree);
    EXPECT_EQ(decode_ir(bytes).error(), DecodeError::TooDeep);
}

}  // namespace ir_binary_test
