// Edge-kind names and the stream displays.
#include "passes/display_names.h"

#include <array>
#include <ostream>

namespace morvel::ir {
namespace {

constexpr std::array<std::string_view, kEdgeKindCount> kEdgeKindNames = {
#define MORVEL_EDGE_KIND(name, value, text) text,
#include "passes/edge_kinds.def"
#undef MORVEL_EDGE_KIND
};

#define MORVEL_EDGE_KIND(name, value, text) \
    static_assert(kEdgeKindNames[value] == text, "edge_kinds.def must be dense and in value order");
#include "passes/edge_kinds.def"
#undef MORVEL_EDGE_KIND

// Adding or removing an edge kind in the .def file stops the build here until this count is
// changed as well.
static_assert(kEdgeKindCount == 8);

// Written unpadded: the stream's width is reset as a formatted insertion would.
std::ostream& write_bare(std::ostream& out, std::string_view name) {
    out.write(name.data(), static_cast<std::streamsize>(name.size()));
    // write() does not consume the width. Without the reset, setw(12) followed by a kind and then
    // a number would pad the number instead.
    out.width(0);
    return out;
}

}  // namespace

std::string_view edge_kind_name(EdgeKind kind) {
    // The underlying type is unsigned, so the one upper bound is enough: 7 is the last valid index
    // and 8 gives "?".
    auto v = static_cast<size_t>(kind);
    return v < kEdgeKindCount ? kEdgeKindNames[v] : std::string_view("?");
}

std::ostream& operator<<(std::ostream& out, IROpCode code) { return write_bare(out, ir_opcode_name(code)); }
std::ostream& operator<<(std::ostream& out, EdgeKind kind) { return write_bare(out, edge_kind_name(kind)); }

}  // namespace morvel::ir
