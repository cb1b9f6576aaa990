// The one place where the shared emitters are compiled: once for the engine compiler and once for
// the standalone compiler.
#include "compiler/construct_compiler.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "compiler/loop_variable_stores.h"
#include "compiler/python_input_constants.h"

#include "compiler/construct_walker.inc"
#include "compiler/construct_expressions.inc"
#include "compiler/construct_control_flow.inc"
#include "compiler/construct_exceptions.inc"
#include "compiler/construct_assignment.inc"
#include "compiler/construct_calls.inc"
#include "compiler/construct_types.inc"
#include "compiler/construct_match.inc"

namespace morvel::compiler {

template class ConstructCompiler<EngineFlavor>;
template class ConstructCompiler<StandaloneFlavor>;

}  // namespace morvel::compiler
