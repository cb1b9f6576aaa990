/*
 * Runs one fresh session and construct compiler for each call, with the member table as the place
 * for nested functions, then moves module code and table out together and leaves the member empty
 * on success and failure alike.
 */
#include "compiler/pure_compiler.h"

#include "compiler/construct_compiler.h"

namespace morvel::compiler {

Result<StandaloneProgram, CompileError> PureCompiler::compile(const ir::IR& program) {
    functions_.clear();
    CompileSession session;
    ConstructCompiler<StandaloneFlavor> state(StandaloneFlavor::Context{&functions_}, &session);
    auto module = state.compile_module(program);
    if (!module.ok()) {
        functions_.clear();
        return err(std::move(module).error());
    }
    StandaloneProgram result{std::move(*module), std::move(functions_)};
    functions_.clear();
    return result;
}

}  // namespace morvel::compiler
