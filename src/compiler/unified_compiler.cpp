/*
 * Feeds module and function-body compilations through one ConstructCompiler, which is given a
 * pointer to the CompileSession owned here. The overloads with Python constants put them in the
 * session for the length of one call and delegate to the plain overloads, which clear
 * generic_range_loops before they use state_.
 */
#include "compiler/unified_compiler.h"

#include "bytecode/owned_word.h"
#include "compiler/construct_compiler.h"

namespace morvel::compiler {

// session_ is declared before state_, so it exists when its raw pointer is passed on and is
// destroyed after state_.
UnifiedCompiler::UnifiedCompiler()
    : session_(std::make_unique<CompileSession>()),
      state_(std::make_unique<ConstructCompiler<EngineFlavor>>(EngineFlavor::Context{}, session_.get())) {}

UnifiedCompiler::~UnifiedCompiler() = default;

Result<CodeRef, CompileFailure> UnifiedCompiler::compile_module(const ir::IR& program) {
    session_->generic_range_loops.clear();
    return state_->compile_module(program);
}

Result<CodeRef, CompileFailure> UnifiedCompiler::compile_module(const ir::IR& program,
                                                                const PythonInputConstants& constants) {
    session_->python_constants = &constants;
    auto code = compile_module(program);
    // Cleared so that a later plain compilation does not see constants that may be gone by then.
    session_->python_constants = nullptr;
    return code;
}

Result<CodeRef, CompileFailure> UnifiedCompiler::compile_function_body(FunctionBodySpec spec) {
    session_->generic_range_loops.clear();
    FunctionBody<EngineFlavor> body;
    body.name = std::move(spec.name);
    body.params.names = std::move(spec.params);
    for (values::Value word : spec.defaults) body.params.defaults.push(word);
    body.params.vararg_idx = spec.star_index;
    body.body = spec.body;
    body.parent_depth = spec.parent_depth;
    if (body.body == nullptr) {
        // The spec's defaults are owned, so this early exit gives back each word's count.
        for (values::Value word : body.params.defaults.take()) release_word(word);
        return err(CompileFailure::internal_fault( "a function body without a body node"));
    }
    return state_->compile_function_body(std::move(body));
}

Result<CodeRef, CompileFailure> UnifiedCompiler::compile_function_body(FunctionBodySpec spec,
                                                                      const PythonInputConstants& constants) {
    session_->python_constants = &constants;
    auto code = compile_function_body(std::move(spec));
    session_->python_constants = nullptr;
    return code;
}

}  // namespace morvel::compiler
