// TreeNode.pretty(): the indented, parenthesised dump of a subtree, one node per line. Below
// the deepest indented level the indentation stops growing and each line names its depth
// instead ("40: (unary"), so the dump stays linear in the size of the tree.
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/indentation.h"
#include "syntax/py_tree_node.h"

namespace morvel::frontend {

namespace {

// Longer leaf texts are left out of the dump.
constexpr std::size_t kMaxShownText = 39;

void append_code_point_escape(std::string& out, unsigned code_point) {
    char digits[16];
    const int length = std::snprintf(digits, sizeof digits, "\\u{%x}", code_point);
    out.append(digits, static_cast<std::size_t>(length));
}

// The quoted, escaped form of a well-formed UTF-8 text: backslash escapes for quote, backslash,
// \n, \r, \t and \0, and \u{X} for the other control characters (U+0000-U+001F, U+007F-U+009F).
void append_escaped(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            append_code_point_escape(out, byte);
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080-U+009F: the C1 controls, encoded as C2 80 to C2 9F.
            append_code_point_escape(out, static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += static_cast<char>(byte);
        }
    }
    out += '"';
}

void append_leaf_text(std::string& out, const TreeNode& leaf) {
    const std::string_view text = leaf.text();
    if (text.empty() || text.size() > kMaxShownText) return;
    out += " \"";
    if (text.find('\n') != std::string_view::npos) {
        append_escaped(out, text);
    } else {
        out += text;
    }
    out += '"';
}

const TreeNode& tree_node_of(const py::Ref& object) { return py::instance_of<TreeNode>(object.get())->value(); }

void append_line_start(std::string& out, std::size_t depth) {
    append_indentation(out, depth);
    if (depth <= kMaxIndentLevels) return;
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), depth);
    out.append(digits, written.ptr);
    out += ": ";
}

// Starts a node's dump; a leaf is finished at once. True when the node has children to dump.
bool open_node(std::string& out, const TreeNode& node, std::size_t depth) {
    append_line_start(out, depth);
    out += '(';
    out += node.kind();
    if (!node.children().empty()) return true;
    append_leaf_text(out, node);
    out += ')';
    return false;
}

}  // namespace

std::string TreeNode::pretty() const {
    struct Frame {
        const TreeNode* node;
        std::size_t next_child;
    };
    std::string out;
    std::vector<Frame> stack;
    if (open_node(out, *this, 0)) stack.push_back({this, 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        const std::size_t depth = stack.size() - 1;
        const std::vector<py::Ref>& children = top.node->children();
        if (top.next_child < children.size()) {
            const TreeNode& child = tree_node_of(children[top.next_child++]);
            out += '\n';
            if (open_node(out, child, depth + 1)) stack.push_back({&child, 0});
        } else {
            out += '\n';
            append_line_start(out, depth);
            out += ')';
            stack.pop_back();
        }
    }
    return out;
}

}  // namespace morvel::frontend
