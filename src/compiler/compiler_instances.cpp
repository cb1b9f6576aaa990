// The one place where the shared emitters are compiled: once for the engine compiler and once for
// the standalone compiler.
#include "compiler/construct_compiler.h"

#include <algorithm>
#include <limits>

#include "compiler/construct_walker.inl"
#include "compiler/construct_expressions.inl"
#include "compiler/construct_control_flow.inl"
#include "compiler/construct_exceptions.inl"
#include "compiler/construct_assignment.inl"
#include "compiler/construct_calls.inl"

namespace morvel::compiler {

template class ConstructCompiler<EngineFlavor>;
template class ConstructCompiler<StandaloneFlavor>;

}  // namespace morvel::compiler
