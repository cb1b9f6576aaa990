/*
 * Tries a fresh standalone compiler first and converts its code; an unsupported literal sends the
 * whole program to the engine compiler, and other errors become Python exception failures that
 * keep their source position.
 */
#include "compiler/compile_program.h"

#include "compiler/pure_compiler.h"

namespace morvel::compiler {

Result<CodeRef, CompileFailure> compile_program(UnifiedCompiler& engine, const ir::IR& program) {
    auto standalone = [&]() {
        PureCompiler compiler;
        return compiler.compile(program);
    }();
    if (standalone.ok()) return standalone_code_to_code_object(standalone->module, standalone->functions);
    const CompileError& error = standalone.error();
    CompileFailure failure;
    switch (error.kind) {
    // The engine starts again from the program itself and its result, success or failure, is
    // returned as it is.
    case CompileErrorKind::UnsupportedLiteral: return engine.compile_module(program);
    case CompileErrorKind::NotImplemented:
        failure = CompileFailure::of(FailureClass::NotImplementedError, error.message);
        break;
    default: failure = CompileFailure::of(FailureClass::SyntaxError, compile_error_text(error));
    }
    failure.position = error.position;
    return err(std::move(failure));
}

}  // namespace morvel::compiler
