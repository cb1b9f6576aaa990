// The Python prelude of the standalone host, kept as the files of src/host/prelude/ and embedded
// by the build: fold.py defines fold and reduce, spread.py the helpers compiled code calls for
// literals with spread elements, and loader_factory.py the factory of the source-module loader
// behind `import`, and identity.py the function `jit` and `pure` stand for. Each runs with a
// dictionary of its own as its globals, so its functions never see the host's globals. The files
// run verbatim; the blank first line of the first three keeps each definition on the line numbers
// tracebacks have always shown. The build also compiles each file (cmake/compile_python_file.py):
// a start runs that code, and compiles the source only when the code does not load.
#pragma once

#include <string_view>

namespace morvel::hosts {

// Each text is the file's exact bytes in static storage, followed by a NUL (data() is a C string).
std::string_view fold_prelude_source();
std::string_view spread_prelude_source();
// Builds the callback the import builtin uses for source modules: one host-package module
// loader per host, whose context shows the host's globals.
std::string_view loader_factory_prelude_source();
std::string_view identity_prelude_source();

// The marshalled code object of each file, compiled by the build's interpreter.
std::string_view fold_prelude_code();
std::string_view spread_prelude_code();
std::string_view loader_factory_prelude_code();
std::string_view identity_prelude_code();

}  // namespace morvel::hosts
