// The set-up of a standalone host: the names a program can use without defining them, bound
// into a new Globals map in a fixed order (that order is the order globals are listed in): the
// Python builtins, the engine's True/False/None, the jit and pure decorators, cached, freeze and
// thaw, the Python prelude helpers, the META, ND and RUNTIME namespaces, and `import`.
#pragma once

#include "base/result.h"
#include "host/setup_failure.h"
#include "host/standalone_host.h"
#include "values/struct_registry.h"

#include "python/ref.h"

#include <Python.h>

#include <memory>
#include <string>
#include <string_view>

namespace morvel::hosts {

// The full set-up. A failure of a step that must succeed comes back as what the step met (the
// Python exception, or the engine error), with nothing of the set-up kept. The caller holds the GIL.
Result<std::unique_ptr<VMHost>, SetupFailure> host_register_builtins(std::shared_ptr<values::StructRegistry> registry);

// What the engine layer adds to every standalone host: freeze and thaw (bound after `cached`),
// then the ND and RUNTIME namespaces and `import` (bound last). The engine installs them when
// its module starts; a host made before that has none of these names.
struct EngineBuiltins {
    Result<void, SetupFailure> (*bind_freeze_and_thaw)(Globals& globals) = nullptr;
    Result<void, SetupFailure> (*bind_namespaces_and_import)(const GlobalsRef& globals) = nullptr;
};
void install_engine_builtins(EngineBuiltins builtins);

// Binds the object's word under the name; an object that has no word leaves the name unbound.
void bind_optional(Globals& globals, const char* name, PyObject* object);

// Binds the object's word under the name; an object that has no word fails the set-up.
Result<void, SetupFailure> bind_required(Globals& globals, const char* name, PyObject* object);

// The attribute of an imported module, or null with no exception left set.
py::Ref optional_attribute(const char* module_name, const char* attribute);

// Runs a prelude in a new dictionary of its own and returns that dictionary; a failure is the
// Python exception it raised. `code` is the source's marshalled code (prelude_sources.h), run
// when it loads; otherwise the source, whose text must end in a NUL as the embedded ones do, is
// compiled.
Result<py::Ref, SetupFailure> run_prelude(std::string_view source, std::string_view code);

// A host over existing globals, with no builtins of its own.
std::unique_ptr<VMHost> host_with_globals(GlobalsRef globals);

// The Python builtins bound by name, in binding order.
extern const char* const kBuiltinNames[68];

}  // namespace morvel::hosts
