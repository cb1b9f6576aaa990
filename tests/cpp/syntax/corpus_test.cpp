// Table-driven parse corpus: each case in corpus/*.txt is a source text and the syntax tree
// (as printed by ts_node_string) that the grammar must give it.
//
// Case format:
//   === name of the case
//   source lines (the text is these lines joined by line feeds)
//   ---
//   expected S-expression, over any number of lines
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "grammar_test_support.h"

namespace {

// The file is kept without its extension, and the expected tree is already normalized, ready to
// compare with a printed one.
struct CorpusCase {
    std::string file;
    std::string name;
    std::string source;
    std::string expected;
};

// Problems are gathered rather than raised, because the corpus is first read while tests are being
// registered, when no test is running that could fail.
struct Corpus {
    std::vector<CorpusCase> cases;
    std::vector<std::string> problems;  // unreadable files and malformed cases
};

// Always gives at least one line, and a final line feed adds an empty one: "a\nb\n" becomes "a",
// "b" and "".
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Appends the cases of one file. A structural problem stops the reading of that file, but the
// cases found before it stay in the corpus.
void read_corpus_file(const std::string& file, const std::string& text, Corpus& corpus) {
    const auto lines = split_lines(text);
    size_t i = 0;
    for (; i < lines.size() && lines[i].empty(); ++i) {
    }
    while (i < lines.size()) {
        // The expected tree of a case runs up to the next header or the end of the file, so this
        // can fail only at the first line that is not blank.
        if (!lines[i].starts_with("=== ")) {
            corpus.problems.push_back(file + ": line " + std::to_string(i + 1) + " should start a case");
            return;
        }
        CorpusCase entry{file, lines[i].substr(4), {}, {}};
        const size_t header = i++;
        std::vector<std::string> source;
        // Only a line of exactly --- ends the source, so a line starting with "=== " before it
        // still counts as source text.
        for (; i < lines.size() && lines[i] != "---"; ++i) source.push_back(lines[i]);
        if (i == lines.size()) {
            corpus.problems.push_back(file + ": case at line " + std::to_string(header + 1) + " has no ---");
            return;
        }
        // Line feeds go between lines only, so lines "a" and "b" give "a\nb" with none at the end;
        // a source that must end in a line feed needs an empty line before the ---.
        for (size_t k = 0; k < source.size(); ++k) entry.source += (k ? "\n" : "") + source[k];
        for (++i; i < lines.size() && !lines[i].starts_with("=== "); ++i) entry.expected += lines[i] + "\n";
        entry.expected = grammar_test::normalize_sexp(entry.expected);
        // Such a case is reported but still added, so it is parsed like the others.
        if (entry.expected.empty()) {
            corpus.problems.push_back(file + ": case '" + entry.name + "' has no expected tree");
        }
        corpus.cases.push_back(std::move(entry));
    }
}

// Loaded once, on first use. The case indices are computed during test registration and used again
// when the tests run, so both must see the same list in the same order.
const Corpus& corpus() {
    static const Corpus loaded = [] {
        Corpus out;
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        // With the error code, a folder that cannot be opened gives an empty iteration instead of
        // an exception, and is reported just below.
        for (const auto& entry : std::filesystem::directory_iterator(grammar_test::corpus_dir(), ec)) {
            if (entry.path().extension() == ".txt") files.push_back(entry.path());
        }
        if (ec) out.problems.push_back("corpus folder not readable: " + ec.message());
        // Directory order is unspecified; sorting keeps the case numbers in test names steady and
        // lets the file list be compared in order.
        std::sort(files.begin(), files.end());
        for (const auto& path : files) {
            const auto text = grammar_test::read_file(path);
            if (!text) {
                out.problems.push_back(path.filename().string() + ": not readable");
                continue;
            }
            read_corpus_file(path.stem().string(), *text, out);
        }
        return out;
    }();
    return loaded;
}

// GoogleTest wants names of letters, digits and underscores, without duplicates. A case "a + b" at
// index 3 of literals becomes literals_3_a___b, and the index keeps cases with like names apart.
std::string test_name(const CorpusCase& entry, size_t index) {
    std::string name = entry.file + "_" + std::to_string(index) + "_";
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    for (char c : entry.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

class GrammarCorpus : public testing::TestWithParam<size_t> {};

TEST_P(GrammarCorpus, ParsesToExpectedTree) {
    const CorpusCase& entry = corpus().cases[GetParam()];
    // The tree must outlive the root node taken from it, since a tree-sitter node only points into
    // its tree.
    const auto tree = grammar_test::parse(entry.source);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(grammar_test::node_string(ts_tree_root_node(tree.get())), entry.expected)
        << "case '" << entry.name << "' in " << entry.file << ".txt, source:\n"
        << entry.source;
}

std::vector<size_t> case_indices() {
    std::vector<size_t> out(corpus().cases.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = i;
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, GrammarCorpus, testing::ValuesIn(case_indices()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return test_name(corpus().cases[info.param], info.param);
                         });

TEST(GrammarCorpusFiles, AreWellFormedAndCoverEveryArea) {
    // Load problems become failures here, so a malformed file cannot quietly drop its cases.
    for (const auto& problem : corpus().problems) ADD_FAILURE() << problem;
    std::vector<std::string> files;
    for (const auto& entry : corpus().cases) {
        // Files are listed in order of first appearance, which is the sorted order, so a new
        // corpus file must be added to the expected list at its alphabetical place.
        if (std::find(files.begin(), files.end(), entry.file) == files.end()) files.push_back(entry.file);
    }
    const std::vector<std::string> expected = {"collections", "declarations", "expressions", "literals",
                                               "newlines",    "patterns",     "primaries",   "statements"};
    EXPECT_EQ(files, expected);
    EXPECT_GE(corpus().cases.size(), 80u);
}

TEST(GrammarCorpusFiles, ExpectedTreesHaveNoErrors) {
    // Error trees belong to the error tests; a corpus case showing one is a mistake.
    for (const auto& entry : corpus().cases) {
        // Tree-sitter prints ERROR for text it could not parse and MISSING for a token it inserted
        // to recover.
        EXPECT_EQ(entry.expected.find("ERROR"), std::string::npos) << entry.name;
        EXPECT_EQ(entry.expected.find("MISSING"), std::string::npos) << entry.name;
    }
}

}  // namespace
