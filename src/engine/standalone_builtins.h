// The builtins of a standalone host that the engine provides: freeze and thaw, the ND and
// RUNTIME namespaces and `import`. The host layer binds them through the hook installed here.
#pragma once

namespace morvel::engine {

// Installs the engine's builtins into the host layer; the engine module calls it at start,
// before any host is made.
void install_standalone_builtins();

}  // namespace morvel::engine
