/*
 * Renders a graph as a plain dump, a one-line summary or DOT text, and replaces files by way of a
 * temporary one. The dump follows the successor list of each block and skips entries that name no
 * edge or no block, while the DOT text lists the whole edge table, so the two can show different
 * edges. Names and labels are escaped for DOT strings, and paths in the suggested command are
 * quoted for a shell. The file writer is independent of the graph and reports failures as errno
 * values.
 */
#include "cfg/text_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include <fmt/format.h>

#include "base/debug_quote.h"

namespace morvel::cfg {
namespace {

// Block names, graph names and labels come from callers; a quote in them must not end a DOT
// string early and turn the rest into attributes.
std::string dot_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The backslash needs escaping too: one at the end of a name would otherwise escape the
        // closing quote.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string dot_instruction(const Instruction& op) {
    std::string text = instruction_text(op);
    // Text of up to 40 bytes stays whole; 41 bytes become 37 plus three dots. Cutting before
    // escaping keeps a backslash together with its quote.
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    std::string out;
    for (char c : text) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out;
}

// Keeps two cases apart in the dump: no id set gives None, and an id without a block gives
// Some(None).
std::string quoted_block_name(const ControlFlowGraph& graph, const std::optional<BlockId>& id) {
    if (!id) return "None";
    const BasicBlock* block = graph.find(*id);
    if (block == nullptr) return "Some(None)";
    std::string out = "Some(Some(";
    append_debug_quoted(out, block->name);
    out += "))";
    return out;
}

// An empty word must be quoted or it would vanish from the command line. Bytes outside ASCII match
// none of the ranges and lead to quoting too.
bool shell_safe(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '/' || c == '-';
        if (!plain) return false;
    }
    return true;
}

// Within single quotes a shell takes every character literally except the quote itself, so that
// one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_word(std::string_view text) {
    if (shell_safe(text)) return std::string(text);
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

}  // namespace

// Arguments are shown as object addresses, so no Python code runs here, and the text can differ
// from one run to the next.
std::string instruction_text(const Instruction& op) {
    return fmt::format("Op {{ ident: {}, args: Py({:#x}), kwargs: Py({:#x}), tail: {}, start_byte: {}, end_byte: {} }}",
                       op.ident, reinterpret_cast<std::uintptr_t>(op.args.get()),
                       reinterpret_cast<std::uintptr_t>(op.kwargs.get()), op.tail, op.start_byte, op.end_byte);
}

std::string dump_text(const ControlFlowGraph& graph) {
    std::string out = fmt::format("CFG: {}\n", graph.name);
    out += "Entry: " + quoted_block_name(graph, graph.entry_block) + "\n";
    out += "Exit: " + quoted_block_name(graph, graph.exit_block) + "\n";
    out += fmt::format("Blocks: {}\n\n", graph.blocks.size());
    for (const auto& [id, block] : graph.blocks) {
        out += block.name + ":\n";
        for (std::size_t i = 0; i < block.instructions.size(); ++i) {
            out += fmt::format("  {}: {}\n", i, instruction_text(block.instructions[i]));
        }
        for (std::size_t index : block.successors) {
            if (!graph.is_edge(index)) continue;
            const CfgEdge& edge = graph.edges[index];
            const BasicBlock* target = graph.find(edge.to);
            if (target == nullptr) continue;
            out += fmt::format("  -> {} ({})\n", target->name, edge_kind_name(edge.kind));
        }
        out += '\n';
    }
    return out;
}

std::string summary_text(const ControlFlowGraph& graph) {
    return fmt::format("<CFG {} blocks={} edges={}>", graph.name, graph.blocks.size(), graph.edges.size());
}

std::string dot_text(const ControlFlowGraph& graph) {
    std::string out = fmt::format("digraph \"{}\" {{\n", dot_escaped(graph.name));
    out += "  node [shape=box, fontname=\"monospace\"];\n  rankdir=TB;\n\n";
    for (const auto& [id, block] : graph.blocks) {
        // In a DOT label \l ends a line and aligns it left.
        std::string label = dot_escaped(block.name) + "\\l";
        // At most five instructions are shown: a block with seven lists 0 to 4 and then "... (2
        // more)".
        std::size_t shown = std::min<std::size_t>(block.instructions.size(), 5);
        for (std::size_t i = 0; i < shown; ++i) {
            label += fmt::format("{}: {}\\l", i, dot_instruction(block.instructions[i]));
        }
        if (block.instructions.size() > 5) label += fmt::format("... ({} more)\\l", block.instructions.size() - 5);
        std::string_view style;
        // A block that is both entry and exit gets the entry colour.
        if (graph.entry_block && *graph.entry_block == id) {
            style = ", style=filled, fillcolor=lightgreen";
        } else if (graph.exit_block && *graph.exit_block == id) {
            style = ", style=filled, fillcolor=lightcoral";
        }
        // Nodes are identified by block id, so blocks with the same name stay separate.
        out += fmt::format("  {} [label=\"{}\"{}];\n", id, label, style);
    }
    out += '\n';
    for (const CfgEdge& edge : graph.edges) {
        std::string label(edge_kind_name(edge.kind));
        if (edge.label) label += "\\n" + dot_escaped(*edge.label);
        std::string_view style;
        switch (edge.kind) {
        case EdgeKind::ConditionalTrue: style = ", color=green"; break;
        case EdgeKind::ConditionalFalse: style = ", color=red"; break;
        case EdgeKind::Break:
        case EdgeKind::Continue: style = ", style=dashed"; break;
        default: break;
        }
        out += fmt::format("  {} -> {} [label=\"{}\"{}];\n", edge.from, edge.to, label, style);
    }
    out += '}';
    return out;
}

std::string picture_name(std::string_view dot_path) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        std::size_t found = dot_path.find(".dot", at);
        if (found == std::string_view::npos) break;
        out.append(dot_path.substr(at, found - at));
        out += ".png";
        // Skips the four characters of ".dot"; the search resumes behind the match.
        at = found + 4;
    }
    out.append(dot_path.substr(at));
    return out;
}

std::string visualize_message(std::string_view dot_path) {
    return fmt::format("CFG exported to {}\nVisualize with: dot -Tpng {} -o {}\n", dot_path, shell_word(dot_path),
                       shell_word(picture_name(dot_path)));
}

Result<void, int> replace_file(const std::string& path, std::string_view text) {
    // The temporary file goes into the target's directory because rename cannot cross file
    // systems: "out/g.dot" gives "out/", and "g.dot" gives an empty prefix, the current directory.
    std::size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::random_device random;
    std::string temporary;
    int fd = -1;
    // O_EXCL refuses a name that exists, so nothing is overwritten; a taken name leads to a new
    // random one, up to 16 times, and any other error returns at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = fmt::format("{}.cfg-{:08x}.tmp", directory, random());
        // 0666 before the creation mask, as for any file the user asked for.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return err(errno);
    }
    if (fd < 0) return err(EEXIST);
    std::size_t written = 0;
    // write may take fewer bytes than asked, so the loop goes on from the count written so far.
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close and unlink may change errno.
            int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return err(error);
        }
        written += static_cast<std::size_t>(n);
    }
    // The data is flushed before the rename, so that a crash does not leave the final name on
    // unwritten contents. The descriptor is closed even when the flush fails, and the flush error
    // is the one reported.
    int synced = ::fsync(fd) == 0 ? 0 : errno;
    int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced != 0 || closed != 0) {
        int error = synced != 0 ? synced : closed;
        ::unlink(temporary.c_str());
        return err(error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return err(error);
    }
    return {};
}

}  // namespace morvel::cfg
