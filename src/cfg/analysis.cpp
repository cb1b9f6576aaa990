/*
 * Answers reachability, dominance and loop questions by walking the edge indexes stored on the
 * blocks. Reachability is a plain forward search from the entry. Dominance is solved by repeated
 * intersection over bit rows, then written back to the blocks as id sets and a dominator tree.
 * Loop detection reads those stored sets, so compute_dominators has to run first, and again after
 * the graph changes.
 */
#include "cfg/analysis.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <unordered_map>

namespace morvel::cfg {

std::set<BlockId> reachable_blocks(const ControlFlowGraph& graph) {
    std::set<BlockId> seen;
    if (!graph.entry_block) return seen;
    std::deque<BlockId> queue{*graph.entry_block};
    seen.insert(*graph.entry_block);
    while (!queue.empty()) {
        BlockId id = queue.front();
        queue.pop_front();
        const BasicBlock* block = graph.find(id);
        if (block == nullptr) continue;
        for (std::size_t index : block->successors) {
            if (!graph.is_edge(index)) continue;
            BlockId to = graph.edges[index].to;
            // The insert doubles as the visited test, so a cycle cannot queue a block twice.
            if (seen.insert(to).second) queue.push_back(to);
        }
    }
    return seen;
}

// Without an entry block nothing is reachable, so every block of the graph is returned.
std::set<BlockId> unreachable_blocks(const ControlFlowGraph& graph) {
    std::set<BlockId> reachable = reachable_blocks(graph);
    std::set<BlockId> out;
    for (const auto& [id, block] : graph.blocks) {
        if (reachable.count(id) == 0) out.insert(id);
    }
    return out;
}

namespace {

// Dominator sets as bit rows over a dense numbering of the blocks (their order in `blocks`):
// the iteration intersects whole rows, where sets of ids would allocate a node per member.
class BitRows {
public:
    // Rounds up to whole words: 70 bits take (70 + 63) / 64 = 2 words. data_ is sized from words_,
    // so words_ must stay declared before it.
    BitRows(std::size_t rows, std::size_t bits) : words_((bits + 63) / 64), bits_(bits), data_(rows * words_, 0) {}

    std::uint64_t* row(std::size_t r) { return data_.data() + r * words_; }
    const std::uint64_t* row(std::size_t r) const { return data_.data() + r * words_; }
    std::size_t words() const { return words_; }

    // Sets the valid bits and leaves the tail of the last word zero, so that count and each never
    // see a block that does not exist. With 70 bits the last word becomes (1 << 6) - 1, six ones.
    // An exact multiple of 64 skips the mask, which would otherwise clear the whole word.
    void fill(std::uint64_t* out) const {
        std::fill(out, out + words_, ~std::uint64_t{0});
        if (bits_ % 64 != 0) out[words_ - 1] = (std::uint64_t{1} << (bits_ % 64)) - 1;
    }
    static void set(std::uint64_t* r, std::size_t bit) { r[bit / 64] |= std::uint64_t{1} << (bit % 64); }
    static bool test(const std::uint64_t* r, std::size_t bit) { return (r[bit / 64] >> (bit % 64)) & 1; }
    // Calls f with every set bit of row r, ascending.
    template <class F>
    void each(const std::uint64_t* r, F&& f) const {
        for (std::size_t w = 0; w < words_; ++w) {
            // bits & (bits - 1) removes the lowest set bit, so 0b1010 yields bit 1, then bit 3,
            // then stops.
            for (std::uint64_t bits = r[w]; bits != 0; bits &= bits - 1) {
                f(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
            }
        }
    }
    std::size_t count(const std::uint64_t* r) const {
        std::size_t n = 0;
        for (std::size_t w = 0; w < words_; ++w) n += static_cast<std::size_t>(__builtin_popcountll(r[w]));
        return n;
    }

private:
    std::size_t words_;
    std::size_t bits_;
    std::vector<std::uint64_t> data_;
};

}  // namespace

// Row b holds the dominators of block b. All rows but the entry's start full and only lose bits,
// so the iteration must end, and it ends at the largest consistent sets. In a diamond 0 -> 1, 0 ->
// 2, 1 -> 3, 2 -> 3, row 3 becomes {0,1} & {0,2} plus itself, which is {0,3}.
void compute_dominators(ControlFlowGraph& graph) {
    if (!graph.entry_block) return;
    BlockId entry = *graph.entry_block;
    std::vector<BlockId> ids;
    std::vector<BasicBlock*> blocks;
    std::unordered_map<BlockId, std::size_t> dense;
    for (auto& [id, block] : graph.blocks) {
        dense.emplace(id, ids.size());
        ids.push_back(id);
        blocks.push_back(&block);
        // Fields left by an earlier run would describe a graph the passes have changed since.
        block.immediate_dominator.reset();
        block.dominated.clear();
    }
    const std::size_t n = ids.size();
    BitRows dom(n, n);
    std::vector<std::vector<std::size_t>> preds(n);
    for (std::size_t b = 0; b < n; ++b) {
        if (ids[b] == entry) {
            // The entry is dominated by itself alone; the iteration below skips it, so this row
            // stays fixed.
            BitRows::set(dom.row(b), b);
        } else {
            dom.fill(dom.row(b));
        }
        for (std::size_t index : blocks[b]->predecessors) {
            if (!graph.is_edge(index)) continue;
            auto from = dense.find(graph.edges[index].from);
            if (from != dense.end()) preds[b].push_back(from->second);
        }
    }
    std::vector<std::uint64_t> next(dom.words());
    bool changed = true;
    while (changed) {
        changed = false;
        for (std::size_t b = 0; b < n; ++b) {
            if (ids[b] == entry) continue;
            // Full is the neutral start for the intersection. A block without predecessors
            // therefore keeps a full row, and that row removes nothing from its successors' sets.
            dom.fill(next.data());
            for (std::size_t p : preds[b]) {
                const std::uint64_t* row = dom.row(p);
                for (std::size_t w = 0; w < dom.words(); ++w) next[w] &= row[w];
            }
            // The predecessors' rows need not contain b, but a block dominates itself.
            BitRows::set(next.data(), b);
            std::uint64_t* mine = dom.row(b);
            if (!std::equal(next.begin(), next.end(), mine)) {
                std::copy(next.begin(), next.end(), mine);
                changed = true;
            }
        }
    }
    std::vector<std::size_t> sizes(n);
    for (std::size_t b = 0; b < n; ++b) sizes[b] = dom.count(dom.row(b));
    for (std::size_t b = 0; b < n; ++b) {
        std::set<BlockId>& out = blocks[b]->dominators;
        out.clear();
        dom.each(dom.row(b), [&](std::size_t d) { out.insert(out.end(), ids[d]); });
    }
    for (std::size_t b = 0; b < n; ++b) {
        if (ids[b] == entry) continue;
        std::vector<std::size_t> strict;
        dom.each(dom.row(b), [&](std::size_t d) {
            if (d != b) strict.push_back(d);
        });
        if (strict.empty()) continue;
        // Dominators nearer to b have larger sets, so the reverse walk below tries the nearest
        // first. In a chain 0 -> 1 -> 2, block 2 has strict dominators 0 (size 1) and 1 (size 2);
        // row 1 contains 0, so 1 is accepted. If no candidate passes, the immediate dominator
        // stays empty.
        std::stable_sort(strict.begin(), strict.end(), [&](std::size_t x, std::size_t y) { return sizes[x] < sizes[y]; });
        // The closest strict dominator is the one every other strict dominator dominates.
        for (auto it = strict.rbegin(); it != strict.rend(); ++it) {
            const std::uint64_t* candidate = dom.row(*it);
            bool accepted = std::all_of(strict.begin(), strict.end(),
                                        [&](std::size_t other) { return other == *it || BitRows::test(candidate, other); });
            if (!accepted) continue;
            blocks[b]->immediate_dominator = ids[*it];
            blocks[*it]->dominated.insert(ids[b]);
            break;
        }
    }
}

// Walks backwards from the source of each back edge and collects blocks until it meets the header.
// Two back edges to one header give two separate loops.
std::vector<NaturalLoop> detect_loops(const ControlFlowGraph& graph) {
    std::vector<NaturalLoop> loops;
    for (const CfgEdge& edge : graph.edges) {
        BlockId tail = edge.from;
        BlockId header = edge.to;
        const BasicBlock* source = graph.find(tail);
        if (source == nullptr || source->dominators.count(header) == 0) continue;
        std::set<BlockId> body{header};
        std::deque<BlockId> queue;
        // A block that jumps to itself is the whole loop; queueing it would pull in predecessors
        // from outside.
        if (tail != header) {
            body.insert(tail);
            queue.push_back(tail);
        }
        while (!queue.empty()) {
            BlockId x = queue.front();
            queue.pop_front();
            const BasicBlock* block = graph.find(x);
            if (block == nullptr) continue;
            for (std::size_t index : block->predecessors) {
                if (!graph.is_edge(index)) continue;
                BlockId y = graph.edges[index].from;
                if (y == header) continue;
                if (body.insert(y).second) queue.push_back(y);
            }
        }
        // The blocks come out in the set's id order, so the header is not necessarily first.
        loops.push_back(NaturalLoop{header, std::vector<BlockId>(body.begin(), body.end())});
    }
    return loops;
}

}  // namespace morvel::cfg
