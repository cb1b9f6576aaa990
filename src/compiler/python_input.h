// The engine compiler's Python input: a tree of Python node objects (Op, Ref, Call, Broadcast,
// names, lists and any other object as a constant) compiled as a module body. The tree is read
// into native IR (python_input_tree.h) with a table for the constants that have no IR literal
// form, and compiled with that table. The caller holds the GIL.
#pragma once

#include <Python.h>

#include "base/result.h"
#include "bytecode/code_object.h"
#include "bytecode/compile_failure.h"
#include "compiler/unified_compiler.h"
#include "values/value.h"

#include <string>
#include <vector>

namespace morvel::compiler {

// A list at the root, inside a statement list or among block items is a statement sequence.
// Failures are the reading's (see python_input_tree.h) and then the compiler's.
Result<CodeRef, CompileFailure> compile_python_object(UnifiedCompiler& engine, PyObject* obj);

// A function body given as Python node objects: the parameters become the first locals in
// order, `defaults` (owned words, whose counts are taken over) cover the last of them, and the
// body's value is returned.
Result<CodeRef, CompileFailure> compile_python_function(UnifiedCompiler& engine, std::vector<std::string> params,
                                                        PyObject* body, std::string name,
                                                        std::vector<values::Value> defaults);

}  // namespace morvel::compiler
