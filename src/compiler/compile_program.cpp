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
    switch (error.kind) {
    case CompileErrorKind::UnsupportedLiteral: return engine.compile_module(program);
    case CompileErrorKind::NotImplemented:
        return err(CompileFailure::of(FailureClass::NotImplementedError, error.message));
    default: return err(CompileFailure::of(FailureClass::SyntaxError, compile_error_text(error)));
    }
}

}  // namespace morvel::compiler
