// Argument binding: placing a call's positional and keyword arguments into a new frame's locals,
// packing surplus positionals into the *args list, and filling missing parameters from the
// code's defaults. A parameter without default that gets no value fails the call; surplus
// positionals and unknown keywords do not.
#pragma once

#include "base/result.h"
#include "exec/vm/frame.h"
#include "runtime/vm_error.h"
#include "values/struct_registry.h"
#include "values/value.h"

#include <span>
#include <string_view>

namespace morvel::vm {

struct KeywordArgument {
    std::string_view name;
    values::Value value;
};

// TypeError "Missing required argument: '{}'" for parameter `index` of `code`.
VMError missing_argument(const compiler::CodeObject& code, uint64_t index);

// Where a call's arguments come from. Python passes None for "not given", so from Python a None
// for a parameter with a default takes the default; in a program None is a value like any other.
enum class ArgumentsFrom : uint8_t { Program, Python };

// Binds into `frame`, just made for its code (every local unbound). The words of `args` and of the
// keyword values are handed over: each lands in a local or has its count given back (surplus
// positionals without *args, keywords naming no local, a keyword's earlier positional value).
//
// Keywords set any local the code's slot map names, parameter or not; unknown ones are ignored.
// A parameter no argument filled (unbound or INVALID; from Python also None) after that takes a
// copy of its default. A required parameter
// (code.required_args()) given neither positionally nor by keyword is missing_argument. Building
// the *args list needs the GIL; its conversion failures are returned, not turned into nil. A
// code object whose tables point outside its locals (never made by the compilers, refused by the
// verifier) gives RuntimeError "WeirdError: ...".
Result<void, VMError> bind_arguments(Frame& frame, std::span<const values::Value> args,
                                     std::span<const KeywordArgument> kwargs, values::StructRegistry& registry,
                                     ArgumentsFrom from = ArgumentsFrom::Program);

// The plain call's binding, for code without *args and calls without keywords: the arguments
// move into the parameters, surplus ones are given back, defaults fill the rest; too few for
// the required parameters is missing_argument. Never touches Python. Precondition: frame.code
// has no *args parameter.
Result<void, VMError> bind_positional(Frame& frame, std::span<const values::Value> args,
                                      values::StructRegistry& registry);

}  // namespace morvel::vm
