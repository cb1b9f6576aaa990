// Display names of operator codes and edge kinds on text sinks.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <iomanip>
#include <sstream>

#include "passes/display_names.h"

namespace {

using morvel::ir::EdgeKind;
using morvel::ir::edge_kind_name;
using morvel::ir::IROpCode;

// The table position is the numeric value of the kind, so reordering the enumerators fails here
// even when each still has its name.
TEST(DisplayNames, EdgeKindsByValue) {
    const char* expected[] = {"unconditional", "conditional_true", "conditional_false", "fallthrough",
                              "exception",     "return",           "break",             "continue"};
    // The loop bound and the table are written by hand; an added kind fails this check instead of
    // going untested.
    EXPECT_EQ(morvel::ir::kEdgeKindCount, 8u);
    for (int v = 0; v < 8; ++v) EXPECT_EQ(edge_kind_name(static_cast<EdgeKind>(v)), expected[v]) << v;
    EXPECT_EQ(edge_kind_name(EdgeKind::ConditionalTrue), "conditional_true");
    EXPECT_EQ(edge_kind_name(EdgeKind::Continue), "continue");
    // 8 is the first value past the last kind and must give the placeholder.
    EXPECT_EQ(edge_kind_name(static_cast<EdgeKind>(8)), "?");
}

TEST(DisplayNames, OpcodesOnSinksIgnoreWidthAndFill) {
    EXPECT_EQ(fmt::format("{}", IROpCode::Add), "Add");
    EXPECT_EQ(fmt::format("{:>10}|{:*^9}", IROpCode::Not, IROpCode::And), "Not|And");
    EXPECT_EQ(fmt::format("[{:<12}]", IROpCode::Pragma), "[Pragma]");
    EXPECT_EQ(fmt::format("{}", static_cast<IROpCode>(72)), "UnionDef");
    std::ostringstream out;
    // A width left pending by the opcode would pad the '|' to 12 characters. The opcode therefore
    // has to consume it, while the fill character stays in force for the 7.
    out << std::setw(12) << std::setfill('.') << IROpCode::UnionDef << '|' << std::setw(3) << 7;
    EXPECT_EQ(out.str(), "UnionDef|..7");
}

TEST(DisplayNames, EdgeKindsOnSinksIgnoreWidthAndFill) {
    EXPECT_EQ(fmt::format("{:>20}", EdgeKind::ConditionalFalse), "conditional_false");
    std::ostringstream out;
    out << std::setw(20) << EdgeKind::Fallthrough << std::setw(0) << EdgeKind::Return;
    EXPECT_EQ(out.str(), "fallthroughreturn");
}

}  // namespace
