// The set-up of a standalone host: the names a program can use without defining them, bound
// into a new Globals map in a fixed order (that order is the order globals are listed in): the
// Python builtins, the engine's True/False/None, the jit and pure decorators, cached, freeze and
// thaw, the Python prelude helpers, the META, ND and RUNTIME namespaces, and `import`.
#pragma once

#include "hosts/standalone_host.h"
#include "support/result.h"
#include "values/struct_registry.h"

#include <memory>
#include <string>

namespace morvel::hosts {

// The full set-up. A failure of a step that must succeed comes back as the Python exception's
// display text ("TypeError: ..."), with nothing of the set-up kept. The caller holds the GIL.
Result<std::unique_ptr<VMHost>, std::string> host_register_builtins(std::shared_ptr<values::StructRegistry> registry);

// A host over existing globals, with no builtins of its own.
std::unique_ptr<VMHost> host_with_globals(GlobalsRef globals);

// The Python builtins bound by name, in binding order.
extern const char* const kBuiltinNames[68];

}  // namespace morvel::hosts
