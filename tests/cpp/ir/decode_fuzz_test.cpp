// Deterministic fuzzing of both decoders with random and mutated inputs, and round trips of
// random trees. A decode may fail, but only with an error value; whatever it accepts must
// re-encode to bytes that decode again to the same bytes.
#include <gtest/gtest.h>

#include <random>

#include "ir/frozen_binary.h"
#include "ir/ir_binary.h"
#include "ir_samples.h"
#include "ir_test_helpers.h"

namespace decode_fuzz_test {

using namespace morvel::ir;
using namespace irt;

// Fixed seed and raw engine output only: identical inputs on every platform and run.
class Fuzzer {
public:
    explicit Fuzzer(uint64_t seed) : engine_(seed) {}

    // Uses a plain remainder, because the standard distributions may give different numbers in
    // different libraries while the engine's own output is fixed. The slight bias does no harm
    // here. n must not be 0, which is why callers that pass a buffer size test for an empty buffer
    // or add 1.
    uint64_t below(uint64_t n) { return engine_() % n; }
    uint8_t byte() { return static_cast<uint8_t>(engine_()); }

    // The length runs from 0 to max_length inclusive, so empty input is among the cases.
    ByteBuffer random_bytes(size_t max_length) {
        ByteBuffer out(below(max_length + 1));
        for (auto& b : out) b = byte();
        return out;
    }

    // Takes the buffer by value, so the seed it came from stays intact for later rounds. One to
    // four edits are applied in turn, each to the result of the one before.
    ByteBuffer mutate(ByteBuffer bytes) {
        const uint64_t edits = 1 + below(4);
        for (uint64_t e = 0; e < edits; ++e) {
            // An earlier edit can leave the buffer empty. Overwriting, flipping, deleting and
            // duplicating then do nothing, while inserting still works and can bring it back to
            // one byte.
            switch (below(6)) {
            case 0:  // overwrite a byte
                if (!bytes.empty()) bytes[below(bytes.size())] = byte();
                break;
            case 1:  // flip one bit
                if (!bytes.empty()) bytes[below(bytes.size())] ^= static_cast<uint8_t>(1u << below(8));
                break;
            case 2:  // insert a byte
                // The position may equal the size, so a byte can also be appended at the end.
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size() + 1)), byte());
                break;
            case 3:  // delete a byte
                if (!bytes.empty()) bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size())));
                break;
            case 4:  // truncate
                // The new size is between 0 and the current one, so this shortens the buffer or
                // leaves it alone but does not pad it with zeros.
                bytes.resize(below(bytes.size() + 1));
                break;
            case 5: {  // duplicate a run, which tends to produce nesting and repeated keys
                if (bytes.empty()) break;
                size_t from = below(bytes.size());
                // The run has 1 to 8 bytes and ends within the buffer: with 7 bytes and a start at
                // 5, only 1 or 2 are possible.
                size_t length = 1 + below(std::min<size_t>(8, bytes.size() - from));
                // The run is copied out first, because a vector must not be given a range of its
                // own elements to insert. The copy goes directly in front of the original, so AB
                // becomes ABAB.
                ByteBuffer run(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                               bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(from), run.begin(), run.end());
                break;
            }
            }
        }
        return bytes;
    }

    std::string name() {
        // The pool is small so that keyword keys often repeat, and it includes the empty string
        // and a two-byte character. All names are valid UTF-8, as the decoder demands of text.
        static const char* const names[] = {"a", "b", "xs", "\xC3\xA9", "", "k"};
        return names[below(6)];
    }

    IR random_tree(int depth) {
        // With no depth left, the kind comes from the first ten enumerators. The recursion ends
        // only as long as none of those has children, so reordering IRKind can break this
        // function.
        const uint64_t kind = depth <= 0 ? below(10) : below(kIrKindCount);
        // Yields between 0 and max children, each with one level less to spend, so empty sequences
        // turn up as well.
        auto children = [&](size_t max) {
            std::vector<IR> out;
            for (uint64_t k = below(max + 1); k > 0; --k) out.push_back(random_tree(depth - 1));
            return out;
        };
        auto kwargs = [&] {
            Kwargs kw;
            for (uint64_t k = below(3); k > 0; --k) kw.insert(name(), random_tree(depth - 1));
            return kw;
        };
        switch (static_cast<IRKind>(kind)) {
        case IRKind::Int: return IR::make_int(static_cast<int64_t>(engine_()));
        // A 64-bit integer divided by 7 is finite and often has a fraction. NaN cannot arise, so
        // comparing the trees after a round trip is not upset by a value that differs from itself.
        case IRKind::Float: return IR::make_float(static_cast<double>(static_cast<int64_t>(engine_())) / 7.0);
        case IRKind::String:
        case IRKind::Decimal:
        case IRKind::Imaginary:
        case IRKind::Identifier:
        case IRKind::PatternVar:
            return IR::make_text(static_cast<IRKind>(kind), name());
        case IRKind::Bytes: return IR::make_bytes(std::string(below(4), static_cast<char>(byte())));
        case IRKind::BigInt: {
            // The text has 20 to 39 digits and starts with 1, so it is above 9223372036854775807
            // and has no leading zero. Fewer digits could give a value that fits an Int, which the
            // decoder refuses as a BigInt payload.
            std::string digits(20 + below(20), '0');  // 10^19 and more: beyond 64 bits
            digits.front() = '1';
            return IR::make_text(IRKind::BigInt, std::move(digits));
        }
        case IRKind::Bool: return IR::make_bool(below(2) == 1);
        case IRKind::None: return IR::none();
        case IRKind::PatternWildcard: return IR::pattern_wildcard();
        case IRKind::Ref: return IR::make_ref(name(), static_cast<int64_t>(below(1000)) - 1, -1);
        case IRKind::Op: {
            OpNode op;
            // Opcodes are drawn from 1 to kIrOpcodeCount; 0 is left out.
            op.opcode = static_cast<IROpCode>(1 + below(kIrOpcodeCount));
            op.args = children(3);
            op.kwargs = kwargs();
            op.tail = below(2) == 1;
            // The start may be any 64-bit value while the end stays below 100, so the two are
            // usually out of order. The round trip has to keep them as they are, long varints
            // included.
            op.start_byte = engine_();
            op.end_byte = below(100);
            return IR::make_op(std::move(op));
        }
        case IRKind::Call: {
            CallNode call;
            call.func = random_tree(depth - 1);
            call.args = children(3);
            call.kwargs = kwargs();
            call.tail = below(2) == 1;
            return IR::make_call(std::move(call));
        }
        case IRKind::List:
        case IRKind::Program:
        case IRKind::Tuple:
        case IRKind::Set:
        case IRKind::PatternOr:
        case IRKind::PatternTuple:
            return IR::make_sequence(static_cast<IRKind>(kind), children(4));
        case IRKind::Dict: {
            std::vector<DictEntry> entries;
            for (uint64_t k = below(3); k > 0; --k) entries.push_back({random_tree(depth - 1), random_tree(depth - 1)});
            return IR::make_dict(std::move(entries));
        }
        case IRKind::PatternLiteral: return IR::make_pattern_literal(random_tree(depth - 1));
        case IRKind::PatternStruct: {
            PatternStructNode p{name(), std::nullopt, {}};
            if (below(2)) p.variant = name();
            for (uint64_t k = below(3); k > 0; --k) p.fields.push_back(name());
            return IR::make_pattern_struct(std::move(p));
        }
        case IRKind::PatternEnum: return IR::make_pattern_enum(name(), name());
        case IRKind::Slice: return IR::make_slice(random_tree(depth - 1), random_tree(depth - 1), random_tree(depth - 1));
        case IRKind::Broadcast: {
            BroadcastNode bc;
            // Target and operand are each present half of the time, so both the set and the unset
            // form get encoded.
            if (below(2)) bc.target = random_tree(depth - 1);
            bc.operator_ = random_tree(depth - 1);
            if (below(2)) bc.operand = random_tree(depth - 1);
            bc.broadcast_type = static_cast<BroadcastType>(below(kBroadcastTypeCount));
            return IR::make_broadcast(std::move(bc));
        }
        }
        // Reached only if a kind has no case above; a new kind would silently turn into None here
        // until it gets one.
        return IR::none();
    }

private:
    std::mt19937_64 engine_;
};

// The two overloads share a name so that the check_decoder template can re-encode whichever type
// its decoder returns.
ByteBuffer encoded(const IR& node) {
    ByteBuffer out;
    encode_ir(node, out);
    return out;
}

ByteBuffer encoded(const FrozenValue& value) {
    ByteBuffer out;
    encode_frozen(value, out);
    return out;
}

// Decodes `input`; an accepted tree must re-encode stably. Counts acceptances.
template <class Decode>
void check_decoder(const ByteBuffer& input, Decode decode, size_t& accepted) {
    // The helper returns void because the ASSERT macros leave the function with a plain return,
    // and so the count goes out through a reference. A failed ASSERT ends this one check, not the
    // loop that called it.
    ByteReader reader(input);
    auto result = decode(reader);
    if (!result.ok()) {
        EXPECT_FALSE(decode_error_text(result.error()).empty());
        return;
    }
    ++accepted;
    // Bytes left over after the value are allowed; the reader just must not claim to have gone
    // past the end.
    ASSERT_LE(reader.position(), input.size());
    // The input itself is not the yardstick, since the decoder also takes padded varints: 80 80 00
    // reads as 0 and is written back as 00. From the first re-encoding on, the bytes must no
    // longer change.
    ByteBuffer once = encoded(*result);
    ByteReader second(once);
    auto again = decode(second);
    ASSERT_TRUE(again.ok()) << to_hex(input);
    EXPECT_EQ(encoded(*again), once) << to_hex(input);
}

TEST(DecodeFuzz, IrDecoderSurvivesRandomAndMutatedInput) {
    Fuzzer fuzz(0x6D6F7276656C01);
    std::vector<ByteBuffer> seeds;
    for (auto& sample : ir_samples()) seeds.push_back(encoded(sample.tree));
    // Hands over the reader, not the buffer, so that check_decoder can ask afterwards how far the
    // decoder got.
    auto decode = [](ByteReader& r) { return decode_ir(r); };
    size_t accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        // Each round tries one input of up to 48 random bytes and one edited sample, which makes
        // 6000 inputs in all. The edited samples stay close to valid encodings and so get deeper
        // into the decoder.
        check_decoder(fuzz.random_bytes(48), decode, accepted);
        check_decoder(fuzz.mutate(seeds[fuzz.below(seeds.size())]), decode, accepted);
    }
    // The mutations must reach the accepting paths too, or the test proves little.
    EXPECT_GT(accepted, 300u);
}

TEST(DecodeFuzz, FrozenDecoderSurvivesRandomAndMutatedInput) {
    Fuzzer fuzz(0x6D6F7276656C02);
    std::vector<ByteBuffer> seeds;
    for (auto& sample : frozen_samples()) seeds.push_back(encoded(sample.value));
    auto decode = [](ByteReader& r) { return decode_frozen(r); };
    size_t accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        check_decoder(fuzz.random_bytes(48), decode, accepted);
        check_decoder(fuzz.mutate(seeds[fuzz.below(seeds.size())]), decode, accepted);
    }
    // As in the IR test, more than 300 of the 6000 inputs, or 5 percent, have to be accepted; a
    // decoder that refused everything would otherwise pass.
    EXPECT_GT(accepted, 300u);
}

TEST(DecodeFuzz, RandomTreesRoundTrip) {
    Fuzzer fuzz(0x6D6F7276656C03);
    for (int round = 0; round < 500; ++round) {
        IR tree = fuzz.random_tree(5);
        ByteBuffer bytes = encoded(tree);
        auto back = decode_ir(bytes);
        // Unlike the mutated inputs, these must all decode, so random_tree may only produce values
        // that the decoder accepts. If this fails after a new decoder rule, the generator may need
        // the same rule.
        ASSERT_TRUE(back.ok()) << ir_debug_text(tree);
        EXPECT_TRUE(IrEqual(*back, tree));
        // Comparing the bytes as well as the trees would reveal an encoded field that IrEqual did
        // not look at.
        EXPECT_EQ(encoded(*back), bytes);
        EXPECT_TRUE(IrEqual(clone_ir(tree), tree));
    }
}

}  // namespace decode_fuzz_test
