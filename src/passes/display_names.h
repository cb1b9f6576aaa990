// Display of operator codes and control-flow edge kinds on text sinks. The edge kind enum
// lives here until the control-flow graph does. Both displays write the whole name and ignore
// width and fill settings, so "{:>12}" and std::setw print the bare name.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string_view>

#include "ir/ir_enums.h"

namespace morvel::ir {

enum class EdgeKind : uint8_t {
#define MORVEL_EDGE_KIND(name, value, text) name = value,
#include "passes/edge_kinds.def"
#undef MORVEL_EDGE_KIND
};

inline constexpr size_t kEdgeKindCount = 0
#define MORVEL_EDGE_KIND(name, value, text) +1
#include "passes/edge_kinds.def"
#undef MORVEL_EDGE_KIND
    ;

// An out-of-range value (only reachable through a cast) displays as "?".
std::string_view edge_kind_name(EdgeKind kind);

std::ostream& operator<<(std::ostream& out, IROpCode code);
std::ostream& operator<<(std::ostream& out, EdgeKind kind);

}  // namespace morvel::ir

namespace morvel::detail {

// Accepts any format spec and ignores it.
struct BareNameFormatter {
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        while (it != ctx.end() && *it != '}') ++it;
        return it;
    }
    template <class Context>
    auto write(std::string_view name, Context& ctx) const {
        return std::copy(name.begin(), name.end(), ctx.out());
    }
};

}  // namespace morvel::detail

template <>
struct fmt::formatter<morvel::ir::IROpCode> : morvel::detail::BareNameFormatter {
    template <class Context>
    auto format(morvel::ir::IROpCode code, Context& ctx) const {
        return write(morvel::ir::ir_opcode_name(code), ctx);
    }
};

template <>
struct fmt::formatter<morvel::ir::EdgeKind> : morvel::detail::BareNameFormatter {
    template <class Context>
    auto format(morvel::ir::EdgeKind kind, Context& ctx) const {
        return write(morvel::ir::edge_kind_name(kind), ctx);
    }
};
