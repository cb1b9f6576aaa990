/*
 * Pins down the text forms of a graph, namely the dump, the one-line summary, the DOT drawing and
 * the hint for rendering it, and checks how a file is replaced on disk. The text tests build a
 * graph, sometimes alter it, and compare either the whole output or fragments of it. Instruction
 * texts contain object addresses that differ between runs, so expectations are composed from
 * instruction_text() instead of being written out. The file tests work in a temporary directory of
 * their own, made before and removed after each test.
 */
#include "cfg/text_output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "cfg/builder.h"
#include "cfg/passes.h"
#include "graph_helpers.h"

namespace cfg_test {
namespace text_output_test {

using morvel::cfg::ControlFlowGraph;

ControlFlowGraph built(World& w, const std::vector<Node*>& ops, const std::string& name = "f") {
    FakeSource source;
    return build_graph(w.instructions(ops), name, source).value();
}

TEST(CfgText, EmptyGraphDumpSummaryAndDot) {
    World w;
    ControlFlowGraph g = built(w, {});
    // The doubled Some has two layers: the outer says that an entry id is set, the inner that a
    // block with this id exists and has a name. In the DOT text, \l ends a label line and aligns
    // it to the left.
    EXPECT_EQ(morvel::cfg::dump_text(g),
              "CFG: f\nEntry: Some(Some(\"entry\"))\nExit: Some(Some(\"exit\"))\nBlocks: 2\n\n"
              "entry:\n  -> exit (fallthrough)\n\nexit:\n\n");
    EXPECT_EQ(morvel::cfg::summary_text(g), "<CFG f blocks=2 edges=1>");
    EXPECT_EQ(morvel::cfg::dot_text(g),
              "digraph \"f\" {\n  node [shape=box, fontname=\"monospace\"];\n  rankdir=TB;\n\n"
              "  0 [label=\"entry\\l\", style=filled, fillcolor=lightgreen];\n"
              "  1 [label=\"exit\\l\", style=filled, fillcolor=lightcoral];\n\n"
              "  0 -> 1 [label=\"fallthrough\"];\n}");
}

TEST(CfgText, InstructionTextShowsEveryField) {
    World w;
    Node* args = w.tuple({});
    // Only some fields are set, so the rest show their defaults: a null kwargs prints as 0x0 and
    // end_byte as -1. The address of args is known only at run time and is formatted into the
    // expected text.
    Instruction op;
    op.ident = -7;
    op.args = World::operand(args);
    op.tail = true;
    op.start_byte = 3;
    EXPECT_EQ(morvel::cfg::instruction_text(op),
              fmt::format("Op {{ ident: -7, args: Py({}), kwargs: Py(0x0), tail: true, start_byte: 3, end_byte: -1 }}",
                          fmt::ptr(args)));
}

TEST(CfgText, DumpListsInstructionsAndEdgesPerBlock) {
    World w;
    ControlFlowGraph g = built(w, {w.plain("x"), w.if_op(w.plain("c"), w.block({w.plain("a")}), w.none())});
    std::string dump = morvel::cfg::dump_text(g);
    std::string x = morvel::cfg::instruction_text(g.blocks.at(0).instructions[0]);
    // The if has no else, yet the dump still names an if_else block, since the false edge leads to
    // an empty arm. The branch shows up through its two edges and not as a numbered instruction.
    EXPECT_NE(dump.find("entry:\n  0: " + x + "\n  -> if_then (conditional_true)\n  -> if_else (conditional_false)\n\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("if_merge:\n  -> exit (fallthrough)\n\n"), std::string::npos) << dump;
}

TEST(CfgText, DumpSaysWhenTheExitBlockIsGone) {
    World w;
    ControlFlowGraph g = built(w, {w.brk()});
    morvel::cfg::eliminate_dead_code(g);
    // Removing the dead exit block leaves its id set, hence Some(None). Clearing the entry id
    // below prints plain None, so the two states stay distinguishable.
    EXPECT_NE(morvel::cfg::dump_text(g).find("Exit: Some(None)\n"), std::string::npos);
    EXPECT_EQ(morvel::cfg::dot_text(g).find("lightcoral"), std::string::npos);
    g.entry_block.reset();
    EXPECT_NE(morvel::cfg::dump_text(g).find("Entry: None\n"), std::string::npos);
}

TEST(CfgText, DotLabelsShowFiveCutInstructionsAndCountTheRest) {
    World w;
    // Five is the limit itself and must show no remainder line; 6 gives "... (1 more)" and 9 gives
    // "... (4 more)".
    for (int count : {5, 6, 9}) {
        std::vector<Node*> ops;
        for (int i = 0; i < count; ++i) ops.push_back(w.plain("p"));
        ControlFlowGraph g = built(w, ops);
        std::string dot = morvel::cfg::dot_text(g);
        // A long instruction keeps its first 37 characters plus three dots, 40 in all.
        std::string first = morvel::cfg::instruction_text(g.blocks.at(0).instructions[0]).substr(0, 37) + "...";
        EXPECT_NE(dot.find("0: " + first + "\\l"), std::string::npos);
        EXPECT_NE(dot.find("4: "), std::string::npos);
        EXPECT_EQ(dot.find("5: "), std::string::npos);
        bool counted = dot.find(fmt::format("... ({} more)\\l", count - 5)) != std::string::npos;
        EXPECT_EQ(counted, count > 5) << count;
    }
}

TEST(CfgText, DotStylesEdgesByKind) {
    World w;
    ControlFlowGraph g = built(w, {w.while_op(w.plain("c"), w.block({w.if_op(w.plain("d"), w.block({w.brk()}), w.block({w.cont()}))}))});
    std::string dot = morvel::cfg::dot_text(g);
    // Block 2 is the loop header, 3 its body and 4 the block after the loop. True and false edges
    // are coloured, break and continue are dashed, and a fallthrough carries no style.
    EXPECT_NE(dot.find("  2 -> 3 [label=\"conditional_true\", color=green];\n"), std::string::npos) << dot;
    EXPECT_NE(dot.find("  2 -> 4 [label=\"conditional_false\", color=red];\n"), std::string::npos);
    EXPECT_NE(dot.find("[label=\"break\", style=dashed];"), std::string::npos);
    EXPECT_NE(dot.find("[label=\"continue\", style=dashed];"), std::string::npos);
    EXPECT_NE(dot.find("  0 -> 2 [label=\"fallthrough\"];"), std::string::npos);
    // An edge's own label goes under the kind, separated by a backslash and an n that DOT reads as
    // a line break, not by a real newline in the output.
    g.edges[0].label = "why";
    EXPECT_NE(morvel::cfg::dot_text(g).find("  0 -> 2 [label=\"fallthrough\\nwhy\"];"), std::string::npos);
}

TEST(CfgText, DotEscapesQuotesInNamesSoTheyCannotAddAttributes) {
    World w;
    ControlFlowGraph g = built(w, {}, "f\" image=\"secret.png");
    g.blocks.at(0).name = "a\"b\\";
    std::string dot = morvel::cfg::dot_text(g);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(dot.rfind("digraph \"f\\\" image=\\\"secret.png\" {\n", 0), 0u) << dot;
    EXPECT_NE(dot.find("[label=\"a\\\"b\\\\\\l\""), std::string::npos) << dot;
}

TEST(CfgText, PictureNamesAndTheRenderHint) {
    struct Case {
        const char* path;
        // Each ".dot" in the path is replaced, not just the last one, so a.dot.dot gives
        // a.png.png; a path without it comes back unchanged.
        const char* picture;
    } cases[] = {{"cfg.dot", "cfg.png"}, {"graph.txt", "graph.txt"}, {"a.dot.dot", "a.png.png"}, {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(morvel::cfg::picture_name(c.path), c.picture) << c.path;
    EXPECT_EQ(morvel::cfg::visualize_message("cfg.dot"),
              "CFG exported to cfg.dot\nVisualize with: dot -Tpng cfg.dot -o cfg.png\n");
    // Only the command line is quoted for the shell, since the space and the semicolon would split
    // it there; the sentence before it shows the path as given.
    EXPECT_EQ(morvel::cfg::visualize_message("my graph;rm.dot"),
              "CFG exported to my graph;rm.dot\nVisualize with: dot -Tpng 'my graph;rm.dot' -o 'my graph;rm.png'\n");
    // A single quote cannot appear inside a single-quoted shell word, so the word is closed, an
    // escaped quote is added and the word is opened again.
    EXPECT_EQ(morvel::cfg::visualize_message("it's.dot"),
              "CFG exported to it's.dot\nVisualize with: dot -Tpng 'it'\\''s.dot' -o 'it'\\''s.png'\n");
}

// Gives each file test a fresh directory, so counting its entries is not disturbed by other tests
// or earlier runs.
class CfgFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "cfg-text-XXXXXX";
        // mkdtemp writes the chosen name over the X characters in place, so it needs the string's
        // own writable buffer, and dir_ is copied only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string dir_;
};

TEST_F(CfgFile, ReplaceFileWritesWholeTextOverAnOldFileAndLeavesNoTemporary) {
    std::string path = dir_ + "/g.dot";
    { std::ofstream(path) << "a much longer old content than the new one"; }
    // The old content is longer than the new, so a write that failed to cut the file would leave a
    // visible tail. The stream above is a temporary, closed before this call.
    ASSERT_TRUE(morvel::cfg::replace_file(path, "new").ok());
    EXPECT_EQ(read(path), "new");
    int entries = 0;
    std::string listing = dir_ + "/listing";
    std::system(("ls -A '" + dir_ + "' > '" + listing + "'").c_str());
    std::istringstream names(read(listing));
    // The shell creates the listing file before ls runs, so it lists itself and is left out of the
    // count. The -A option includes dot files, so a hidden temporary would be counted too.
    for (std::string line; std::getline(names, line);) entries += line != "listing";
    EXPECT_EQ(entries, 1);
}

TEST_F(CfgFile, ReplaceFileReportsTheErrno) {
    auto missing = morvel::cfg::replace_file(dir_ + "/no/such/dir/g.dot", "x");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), ENOENT);
    // The target is an existing directory, which a file cannot replace. Only the failure is
    // checked here, not which error number comes back.
    auto directory = morvel::cfg::replace_file(dir_, "x");
    ASSERT_FALSE(directory.ok());
}

}  // namespace text_output_test
}  // namespace cfg_test
