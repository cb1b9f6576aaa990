// PureCompiler: the standalone compiler, from native IR to a StandaloneProgram (module code plus
// the function table of every nested function). It needs no Python: its constants are
// morvel::abi::Value words. Failures are CompileError values.
#pragma once

#include "base/result.h"
#include "bytecode/standalone_code.h"
#include "compiler/standalone_error.h"
#include "ir/ir.h"

#include <vector>

namespace morvel::compiler {

class PureCompiler {
public:
    // Module code ending in Halt 0; the function table is moved into the result.
    Result<StandaloneProgram, CompileError> compile(const ir::IR& program);

private:
    std::vector<StandaloneCode> functions_;
};

}  // namespace morvel::compiler
