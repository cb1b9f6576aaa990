#include "engine/pragma/pragma_registration.h"

#include <string_view>
#include <vector>

#include "engine/pragma/pragma_context.h"
#include "engine/pragma/pragma_record.h"
#include "engine/pragma/pragma_type.h"
#include "ir/ir_enums.h"
#include "python/module.h"
#include "python/registration.h"

namespace morvel::engine::pragma {
namespace {

// A new list on each call, so a caller may change what it gets.
std::vector<std::string_view> pragma_directives() {
    return {ir::kPragmaDirectives.begin(), ir::kPragmaDirectives.end()};
}

}  // namespace

// The first failure ends the sequence with -1; classes added before it are not removed here, so
// the caller has to give up the module as a whole.
int register_pragma_classes(PyObject* module) {
    if (py::module_add_type<PragmaType>(module) < 0) return -1;
    if (py::module_add_type<Pragma>(module) < 0) return -1;
    return py::module_add_type<PragmaContext>(module);
}

int add_pragma_directives_function(PyObject* module) {
    static constexpr py::Function function = py::function<&pragma_directives>(
        "pragma_directives",
        "pragma_directives()\n--\n\nReturn the canonical list of pragma directives from the engine's own table.");
    return py::module_add_function(module, function);
}

}  // namespace morvel::engine::pragma
