// The compilation entry of the pipeline: the standalone compiler first, the engine compiler when
// the standalone one meets an unsupported (decimal) literal, and the conversion of standalone
// code, with its function table, into engine code objects. The caller holds the GIL.
#pragma once

#include "base/result.h"
#include "bytecode/code_object.h"
#include "bytecode/compile_failure.h"
#include "bytecode/standalone_code.h"
#include "compiler/unified_compiler.h"
#include "ir/ir.h"

#include <span>

namespace morvel::compiler {

// A standalone NotImplemented becomes NotImplementedError with the bare message; every other
// standalone error a SyntaxError whose message is the error's full text.
Result<CodeRef, CompileFailure> compile_program(UnifiedCompiler& engine, const ir::IR& program);

// An engine code object with the same fields; function values that index `table` become nested
// code constants, every other word is converted to its engine form.
Result<CodeRef, CompileFailure> standalone_code_to_code_object(const StandaloneCode& code,
                                                               std::span<const StandaloneCode> table);

}  // namespace morvel::compiler
