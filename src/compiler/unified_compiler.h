// UnifiedCompiler: the engine compiler, from native IR to a CodeObject. One object compiles many
// programs in turn (each compilation starts from a reset state); function bodies compile in a
// state of their own. Constants that are Python objects are made on the way, so the caller holds
// the GIL. Failures are CompileFailure values naming the Python exception to raise.
#pragma once

#include "base/result.h"
#include "bytecode/code_object.h"
#include "bytecode/compile_failure.h"
#include "ir/ir.h"
#include "values/value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace morvel::compiler {

template <class Flavor>
class ConstructCompiler;
struct EngineFlavor;
struct CompileSession;
class PythonInputConstants;

// A function body to compile on its own.
struct FunctionBodySpec {
    std::vector<std::string> params;     // in slot order
    std::vector<values::Value> defaults;  // owned: each word's count is taken over
    const ir::IR* body = nullptr;
    std::string name;
    int32_t star_index = -1;
    uint32_t parent_depth = 0;
};

class UnifiedCompiler {
public:
    UnifiedCompiler();
    ~UnifiedCompiler();
    UnifiedCompiler(const UnifiedCompiler&) = delete;
    UnifiedCompiler& operator=(const UnifiedCompiler&) = delete;

    // The module body: the program's value, then Halt 0.
    Result<CodeRef, CompileFailure> compile_module(const ir::IR& program);
    // The same for a tree converted from Python objects, whose placeholders name `constants`.
    Result<CodeRef, CompileFailure> compile_module(const ir::IR& program, const PythonInputConstants& constants);
    // A function body: the body's value, then Return 0; no body_ir.
    Result<CodeRef, CompileFailure> compile_function_body(FunctionBodySpec spec);
    // The same for a body converted from Python objects, whose placeholders name `constants`.
    Result<CodeRef, CompileFailure> compile_function_body(FunctionBodySpec spec, const PythonInputConstants& constants);

private:
    std::unique_ptr<CompileSession> session_;
    std::unique_ptr<ConstructCompiler<EngineFlavor>> state_;
};

}  // namespace morvel::compiler
