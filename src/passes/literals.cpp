// Literal kinds and truth values.
#include "passes/literals.h"

namespace morvel::semantic {

using ir::IR;
using ir::IRKind;

bool is_literal(const IR& node) {
    switch (node.kind()) {
    case IRKind::Int:
    case IRKind::BigInt:
    case IRKind::Float:
    case IRKind::String:
    case IRKind::Bytes:
    case IRKind::Bool:
    case IRKind::None:
    case IRKind::Decimal:
    case IRKind::Imaginary:
        return true;
    default:
        return false;
    }
}

Truthiness literal_truthiness(const IR& node) {
    auto of = [](bool truthy) { return truthy ? Truthiness::Truthy : Truthiness::Falsy; };
    switch (node.kind()) {
    case IRKind::Int: return of(node.as_int() != 0);
    case IRKind::BigInt: return Truthiness::Truthy;  // never zero
    // NaN compares unequal to 0.0, so it is truthy; -0.0 compares equal, so it is falsy.
    case IRKind::Float: return of(node.as_float() != 0.0);
    case IRKind::String: return of(!node.text().empty());
    case IRKind::Bool: return of(node.as_bool());
    case IRKind::None: return Truthiness::Falsy;
    default: return Truthiness::Undecidable;
    }
}

}  // namespace morvel::semantic
