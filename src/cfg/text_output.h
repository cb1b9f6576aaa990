// The three textual forms of a control-flow graph: the plain dump (blocks by id with their
// instructions and outgoing edges), the one-line summary, and a Graphviz DOT description; and
// writing the DOT form to a file with the hint of how to render it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "cfg/graph.h"

namespace morvel::cfg {

// "Op { ident: …, args: Py(0x…), kwargs: Py(0x…), tail: …, start_byte: …, end_byte: … }".
std::string instruction_text(const Instruction& op);

std::string dump_text(const ControlFlowGraph& graph);
std::string summary_text(const ControlFlowGraph& graph);
std::string dot_text(const ControlFlowGraph& graph);

// The picture a DOT file renders to: every ".dot" of the path replaced by ".png".
std::string picture_name(std::string_view dot_path);

// The two lines telling where the DOT text went and how to render it; paths that a shell would
// split or interpret are quoted.
std::string visualize_message(std::string_view dot_path);

// Replaces the file at `path` with `text`: written to a fresh file beside it, then renamed over
// it, so a failed write never leaves a truncated file. The error is the errno of the failure.
Result<void, int> replace_file(const std::string& path, std::string_view text);

}  // namespace morvel::cfg
