/*
 * Exposes the graph to Python as a class and two module functions. build_cfg_from_ir copies a list
 * of Ops into instructions and builds a graph from them; the class methods run analyses and passes
 * on that one graph in place; to_ops and py_reconstruct_from_cfg turn it back into a list of new
 * Op objects. The dominance getters only read stored fields, so compute_dominators has to run
 * before them. Since the graph owns Python references, the class also supports garbage collection
 * through traverse and clear_references.
 */
#include "cfg/python/py_control_flow_graph.h"

#include <unistd.h>

#include <cerrno>

#include "cfg/analysis.h"
#include "cfg/builder.h"
#include "cfg/passes.h"
#include "cfg/python/op_bridge.h"
#include "cfg/reconstruct.h"
#include "cfg/text_output.h"

namespace morvel::cfg {
namespace {

// Ascending, because std::set iterates in order.
std::vector<std::uint64_t> ids_of(const std::set<BlockId>& ids) { return {ids.begin(), ids.end()}; }

// Written to the process's standard output itself, not to sys.stdout.
void write_stdout(const std::string& text) {
    std::size_t done = 0;
    // write may take only part of the text, so the rest is offered again from done. A signal
    // (EINTR) retries; any other error or a zero return gives up silently, which also keeps the
    // loop from spinning.
    while (done < text.size()) {
        ssize_t n = ::write(1, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Py_VISIT skips null, so empty operands need no check, and it returns from this function on a
// nonzero result. The macro needs the parameters to be called visit and arg.
int visit_operands(const Instruction& op, visitproc visit, void* arg) {
    Py_VISIT(python_object_of(op.args));
    Py_VISIT(python_object_of(op.kwargs));
    return 0;
}

}  // namespace

// Reports each counted operand once per count: instructions and terminators are copies with counts
// of their own. The collector compares these visits with reference counts, so a new field holding
// operands must be visited here too, or cycles through it are never freed.
int PyControlFlowGraph::traverse(visitproc visit, void* arg) const {
    for (const auto& [id, block] : graph_.blocks) {
        for (const Instruction& op : block.instructions) {
            if (int rc = visit_operands(op, visit, arg)) return rc;
        }
        if (block.terminator) {
            if (int rc = visit_operands(*block.terminator, visit, arg)) return rc;
        }
    }
    return 0;
}

// Breaks reference cycles by swapping in an empty graph that keeps only the name.
void PyControlFlowGraph::clear_references() {
    ControlFlowGraph emptied;
    // Dropping a reference can run Python code that comes back to this object; it then finds an
    // empty but valid graph.
    emptied.name = graph_.name;
    // The operands are released after the graph no longer refers to them.
    ControlFlowGraph held = std::exchange(graph_, std::move(emptied));
}

std::vector<std::uint64_t> PyControlFlowGraph::get_reachable_blocks() const { return ids_of(reachable_blocks(graph_)); }

std::vector<std::uint64_t> PyControlFlowGraph::get_unreachable_blocks() const {
    return ids_of(unreachable_blocks(graph_));
}

// The cfg:: prefix is required: inside the class the member of the same name hides the free
// function.
void PyControlFlowGraph::remove_unreachable_blocks() { cfg::remove_unreachable_blocks(graph_); }

std::string PyControlFlowGraph::to_dot() const { return dot_text(graph_); }

// The message is printed only after the file is written; a failed print is not reported.
py::PyResult<void> PyControlFlowGraph::visualize(std::string output_file) const {
    auto written = replace_file(output_file, dot_text(graph_));
    if (!written) {
        // PyErr_SetFromErrnoWithFilename reads errno, so the saved code goes back there; ENOENT,
        // for example, surfaces as FileNotFoundError.
        errno = written.error();
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, output_file.c_str());
        return py::error_already_set();
    }
    write_stdout(visualize_message(output_file));
    return {};
}

// The passes leave the dominance fields alone, so after optimize() they can still name erased
// blocks until this runs again.
void PyControlFlowGraph::compute_dominators() { cfg::compute_dominators(graph_); }

std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> PyControlFlowGraph::detect_loops() const {
    std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> out;
    for (NaturalLoop& loop : cfg::detect_loops(graph_)) out.emplace_back(loop.header, std::move(loop.blocks));
    return out;
}

// An unknown id gives an empty list, the same answer as a block whose dominators were not
// computed.
std::vector<std::uint64_t> PyControlFlowGraph::get_dominators(std::uint64_t block_id) const {
    const BasicBlock* block = graph_.find(block_id);
    return block == nullptr ? std::vector<std::uint64_t>{} : ids_of(block->dominators);
}

// None covers both an unknown id and a block without an immediate dominator.
std::optional<std::uint64_t> PyControlFlowGraph::get_immediate_dominator(std::uint64_t block_id) const {
    const BasicBlock* block = graph_.find(block_id);
    return block == nullptr ? std::nullopt : block->immediate_dominator;
}

std::vector<std::uint64_t> PyControlFlowGraph::get_dominated(std::uint64_t block_id) const {
    const BasicBlock* block = graph_.find(block_id);
    return block == nullptr ? std::vector<std::uint64_t>{} : ids_of(block->dominated);
}

py::PyResult<py::Ref> PyControlFlowGraph::to_ops() const { return ops_to_list(flatten(graph_)); }

std::size_t PyControlFlowGraph::eliminate_dead_code() { return cfg::eliminate_dead_code(graph_); }
std::size_t PyControlFlowGraph::merge_blocks() { return cfg::merge_blocks(graph_); }
std::size_t PyControlFlowGraph::remove_empty_blocks() { return cfg::remove_empty_blocks(graph_); }
std::size_t PyControlFlowGraph::eliminate_constant_branches() { return cfg::eliminate_constant_branches(graph_); }

// Python sees a plain tuple, so the order is part of the interface; it follows the docstring, not
// the order the passes run in.
std::tuple<std::size_t, std::size_t, std::size_t, std::size_t> PyControlFlowGraph::optimize() {
    OptimizeCounts counts = cfg::optimize(graph_);
    return {counts.dead_blocks, counts.merged, counts.empty_removed, counts.branches_eliminated};
}

std::string PyControlFlowGraph::str() const { return dump_text(graph_); }
std::string PyControlFlowGraph::repr() const { return summary_text(graph_); }

const py::ClassSpec& python_class(py::Tag<PyControlFlowGraph>) {
    using G = PyControlFlowGraph;
    // The leading name($self, ...) text up to the -- line is the form CPython parses into
    // __text_signature__, so it must match the bound method's parameters.
    static constexpr py::Method methods[] = {
        py::method<&G::get_reachable_blocks>("get_reachable_blocks", "get_reachable_blocks($self)\n--\n\n"),
        py::method<&G::get_unreachable_blocks>("get_unreachable_blocks", "get_unreachable_blocks($self)\n--\n\n"),
        py::method<&G::remove_unreachable_blocks>("remove_unreachable_blocks",
                                                  "remove_unreachable_blocks($self)\n--\n\n"),
        py::method<&G::to_dot>("to_dot", "to_dot($self)\n--\n\n"),
        py::method<&G::visualize>("visualize", "visualize($self, output_file)\n--\n\n"),
        py::method<&G::compute_dominators>("compute_dominators",
                                           "compute_dominators($self)\n--\n\nCompute dominance information for all blocks."),
        py::method<&G::detect_loops>("detect_loops",
                                     "detect_loops($self)\n--\n\nDetect natural loops in the CFG.\nReturns list of (header_id, loop_blocks) tuples."),
        py::method<&G::get_dominators>("get_dominators",
                                       "get_dominators($self, block_id)\n--\n\nGet dominator set for a block."),
        py::method<&G::get_immediate_dominator>(
            "get_immediate_dominator",
            "get_immediate_dominator($self, block_id)\n--\n\nGet immediate dominator for a block."),
        py::method<&G::get_dominated>("get_dominated",
                                      "get_dominated($self, block_id)\n--\n\nGet blocks dominated by a given block."),
        py::method<&G::to_ops>(
            "to_ops",
            "to_ops($self)\n--\n\nLinearize CFG back to a list of Op nodes.\n\nPerforms topological sort from entry and emits instructions from\nreachable blocks. Unreachable blocks are omitted (dead code eliminated)."),
        py::method<&G::eliminate_dead_code>("eliminate_dead_code",
                                            "eliminate_dead_code($self)\n--\n\nEliminate dead code (unreachable blocks).\nReturns number of blocks removed."),
        py::method<&G::merge_blocks>("merge_blocks",
                                     "merge_blocks($self)\n--\n\nMerge sequential blocks that can be combined.\nReturns number of merges performed."),
        py::method<&G::remove_empty_blocks>("remove_empty_blocks",
                                            "remove_empty_blocks($self)\n--\n\nRemove empty blocks (no instructions).\nReturns number of blocks removed."),
        py::method<&G::eliminate_constant_branches>(
            "eliminate_constant_branches",
            "eliminate_constant_branches($self)\n--\n\nEliminate constant branches (both branches to same target).\nReturns number of branches eliminated."),
        py::method<&G::optimize>("optimize",
                                 "optimize($self)\n--\n\nApply all CFG optimizations.\nReturns tuple: (dead_blocks, merged, empty_removed, branches_eliminated)"),
    };
    static constexpr py::Property properties[] = {
        py::getter<&G::name>("name", nullptr),
        py::getter<&G::num_blocks>("num_blocks", nullptr),
        py::getter<&G::num_edges>("num_edges", nullptr),
    };
    static constexpr py::Slot slots[] = {py::slot_repr<&G::repr>(), py::slot_str<&G::str>()};
    // Static because callers receive a reference to it.
    static const py::ClassSpec spec{
        .name = "ControlFlowGraph",
        .module = "morvel._zolt.cfg",
        .doc = "Python wrapper for ControlFlowGraph.",
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
    return spec;
}

// Anything in the list that is not a readable Op is skipped: [op, 3, op] gives two instructions.
py::PyResult<PyControlFlowGraph> build_cfg_from_ir(py::List ops, std::string name) {
    std::vector<Instruction> records;
    Py_ssize_t size = PyList_GET_SIZE(ops.object);
    records.reserve(static_cast<std::size_t>(size));
    // The size is read again on each turn so that the index stays in range if the list shrinks;
    // the earlier size only reserves room.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(ops.object); ++i) {
        if (auto op = instruction_from_op(PyList_GET_ITEM(ops.object, i))) records.push_back(std::move(*op));
    }
    PythonOpSource source;
    auto graph = build_graph(std::move(records), name, source);
    if (!graph) return raise_cfg_error(graph.error());
    return PyControlFlowGraph(std::move(graph).value());
}

py::PyResult<py::Ref> py_reconstruct_from_cfg(const PyControlFlowGraph& cfg) {
    // One factory per call, so the Op class is looked up afresh for each rebuild.
    PythonOpFactory factory;
    auto records = reconstruct_structured(cfg.graph(), factory);
    if (!records) return raise_cfg_error(records.error());
    return ops_to_list(*records);
}

int add_cfg_submodule(PyObject* core) {
    static constexpr py::Function functions[] = {
        py::function<&build_cfg_from_ir>("build_cfg_from_ir",
                                         "build_cfg_from_ir(ops, name)\n--\n\nBuild control flow graph from IR OpCode list."),
        py::function<&py_reconstruct_from_cfg>("py_reconstruct_from_cfg",
                                               "py_reconstruct_from_cfg(cfg)\n--\n\nPython wrapper for reconstruct_from_cfg."),
    };
    PyObject* submodule = PyModule_New("cfg");
    if (submodule == nullptr) return -1;
    // The submodule is filled before core sees it, so a failure leaves core without a partly
    // filled cfg.
    if (py::module_add_type<PyControlFlowGraph>(submodule) < 0 || py::module_add_functions(submodule, functions) < 0) {
        Py_DECREF(submodule);
        return -1;
    }
    return py::module_add(core, "cfg", submodule);
}

}  // namespace morvel::cfg
