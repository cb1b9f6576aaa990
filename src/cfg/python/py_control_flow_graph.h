// The Python face of the control-flow graph: the class ControlFlowGraph (no constructor; graphs
// come from build_cfg_from_ir), the module functions build_cfg_from_ir and
// py_reconstruct_from_cfg, and the submodule `cfg` of the core module that holds them.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cfg/graph.h"
#include "python/binding.h"

namespace morvel::cfg {

class PyControlFlowGraph {
public:
    explicit PyControlFlowGraph(ControlFlowGraph graph) noexcept : graph_(std::move(graph)) {}

    const ControlFlowGraph& graph() const noexcept { return graph_; }

    std::string name() const { return graph_.name; }
    std::size_t num_blocks() const { return graph_.blocks.size(); }
    std::size_t num_edges() const { return graph_.edges.size(); }

    std::vector<std::uint64_t> get_reachable_blocks() const;
    std::vector<std::uint64_t> get_unreachable_blocks() const;
    void remove_unreachable_blocks();
    std::string to_dot() const;
    py::PyResult<void> visualize(std::string output_file) const;
    void compute_dominators();
    std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> detect_loops() const;
    std::vector<std::uint64_t> get_dominators(std::uint64_t block_id) const;
    std::optional<std::uint64_t> get_immediate_dominator(std::uint64_t block_id) const;
    std::vector<std::uint64_t> get_dominated(std::uint64_t block_id) const;
    py::PyResult<py::Ref> to_ops() const;
    std::size_t eliminate_dead_code();
    std::size_t merge_blocks();
    std::size_t remove_empty_blocks();
    std::size_t eliminate_constant_branches();
    std::tuple<std::size_t, std::size_t, std::size_t, std::size_t> optimize();

    std::string str() const;
    std::string repr() const;

    // Every operand holds a reference of its own to a Python object (an operation's arguments
    // may refer back to the graph); clearing empties the graph and keeps its name.
    int traverse(visitproc visit, void* arg) const;
    void clear_references();

private:
    ControlFlowGraph graph_;
};

const py::ClassSpec& python_class(py::Tag<PyControlFlowGraph>);

py::PyResult<PyControlFlowGraph> build_cfg_from_ir(py::List ops, std::string name);
py::PyResult<py::Ref> py_reconstruct_from_cfg(const PyControlFlowGraph& cfg);

// Adds the submodule `cfg` (the class and both functions) to the core module.
int add_cfg_submodule(PyObject* core);

}  // namespace morvel::cfg
