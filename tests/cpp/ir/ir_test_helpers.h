// Builders and assertions shared by the IR tests: short constructors for hand-written trees,
// hex byte strings, and an equality assertion that prints both trees.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ir/binary_writer.h"
#include "ir/ir.h"
#include "ir/ir_debug_text.h"
#include "ir/ir_tree_ops.h"

namespace morvel::ir {
// Lets GoogleTest print trees in failure messages.
inline void PrintTo(const IR& node, std::ostream* os) { *os << ir_debug_text(node); }
}  // namespace morvel::ir

namespace irt {

using morvel::ir::ByteBuffer;
using morvel::ir::IR;
using morvel::ir::IRKind;
using morvel::ir::IROpCode;

// These one-line builders return a new tree by value, so calls nest directly into hand-written
// expressions.
inline IR i(int64_t v) { return IR::make_int(v); }
inline IR f(double v) { return IR::make_float(v); }
inline IR s(std::string v) { return IR::make_string(std::move(v)); }
inline IR b(bool v) { return IR::make_bool(v); }
inline IR id(std::string name) { return IR::make_identifier(std::move(name)); }
// Positions are signed here and default to -1, whereas op_at takes unsigned ones. A test that
// compares against a ref with positions must pass both.
inline IR ref(std::string name, int64_t start = -1, int64_t end = -1) { return IR::make_ref(std::move(name), start, end); }

template <class... Args>
IR op(IROpCode code, Args&&... args) {
    // Children keep the order of the arguments, and no arguments gives an empty list. Arguments
    // are forwarded, so a named tree has to be passed with std::move to be handed over.
    return IR::make_op(code, morvel::ir::node_list(std::forward<Args>(args)...));
}

// An Op with positions and tail set.
template <class... Args>
IR op_at(IROpCode code, uint64_t start, uint64_t end, bool tail, Args&&... args) {
    // Builds the plain Op first and then sets the three fields in place. Keywords can be added
    // around the result with with_kwarg.
    IR node = op(code, std::forward<Args>(args)...);
    node.op().start_byte = start;
    node.op().end_byte = end;
    node.op().tail = tail;
    return node;
}

template <class... Args>
IR tuple(Args&&... args) { return IR::make_tuple(morvel::ir::node_list(std::forward<Args>(args)...)); }
template <class... Args>
IR list(Args&&... args) { return IR::make_list(morvel::ir::node_list(std::forward<Args>(args)...)); }
template <class... Args>
IR program(Args&&... args) { return IR::make_program(morvel::ir::node_list(std::forward<Args>(args)...)); }

// A call of `func` with positional arguments.
template <class... Args>
IR call(IR func, Args&&... args) {
    // Keywords, positions and tail keep the defaults of CallNode. Code that needs them fills a
    // CallNode itself.
    morvel::ir::CallNode c;
    c.func = std::move(func);
    c.args = morvel::ir::node_list(std::forward<Args>(args)...);
    return IR::make_call(std::move(c));
}

// Takes and returns the node by value so that calls can be nested, the innermost inserting first.
// Any kind other than Op is treated as a Call, so pass only those two.
inline IR with_kwarg(IR node, std::string key, IR value) {
    if (node.is(IRKind::Op))
        node.op().kwargs.insert(std::move(key), std::move(value));
    else
        node.call().kwargs.insert(std::move(key), std::move(value));
    return node;
}

// "0E 01 02" -> bytes.
inline ByteBuffer hex(const std::string& text) {
    // Splits on whitespace, so "0E 01" gives two bytes and an empty text gives none. std::stoul
    // throws on a token that does not start with a hex number, and the cast keeps only the low
    // eight bits: "1FF" would become FF.
    ByteBuffer out;
    std::istringstream in(text);
    std::string token;
    while (in >> token) out.push_back(static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
    return out;
}

// Writes the form that hex() reads: two upper-case digits for each byte, high half first, with
// single spaces between them. Byte 0x0E becomes "0E".
inline std::string to_hex(const ByteBuffer& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t k = 0; k < bytes.size(); ++k) {
        if (k) out += ' ';
        out += digits[bytes[k] >> 4];
        out += digits[bytes[k] & 0xF];
    }
    return out;
}

// Returns an AssertionResult for use inside EXPECT_TRUE, which then prints both trees when they
// differ. The actual tree comes first, and swapping the arguments would mislabel the output.
inline ::testing::AssertionResult IrEqual(const IR& actual, const IR& expected) {
    if (morvel::ir::ir_equal(actual, expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n  actual:   " << morvel::ir::ir_debug_text(actual)
                                         << "\n  expected: " << morvel::ir::ir_debug_text(expected);
}

}  // namespace irt
