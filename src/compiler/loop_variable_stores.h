// Whether a loop body can store to a name of the code it runs in. The range loop keeps its counter
// in the loop variable's own slot, so a body that stores to that variable would move the next
// round; the compilers ask this before choosing that loop, and give such a body the generic loop.
#pragma once

#include "ir/ir.h"

#include <string_view>

namespace morvel::compiler {

// True when `body` holds a construct that the compilers turn into a store to the local `name`:
// an assignment target (plain, unpacking, starred or destructuring), a named function
// definition, a struct, trait, enum or union definition, a loop variable or loop target, an
// except clause's binding, or a match pattern's capture (a variable, a struct field, a star).
// Function and lambda bodies are not entered: they run in frames of their own, and what they
// assign stays there or goes to the module's names, which reach a module frame's slots only after
// a call (the compilers check that case on its own). The walk is iterative and visits each node
// once.
bool body_stores_to(const ir::IR& body, std::string_view name);

}  // namespace morvel::compiler
