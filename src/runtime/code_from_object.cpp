// The installed reader of code descriptions, and the instance road that needs none.
#include "runtime/code_from_object.h"

#include "bytecode/nested_code.h"
#include "python/errors.h"

#include <atomic>

namespace morvel::vm {
namespace {

std::atomic<CodeFromObject> g_reader{nullptr};

}  // namespace

void install_code_from_object(CodeFromObject reader) { g_reader.store(reader, std::memory_order_release); }

CodeFromObject installed_code_from_object() { return g_reader.load(std::memory_order_acquire); }

Result<compiler::CodeRef, VMError> code_from_object(PyObject* object) {
    if (compiler::CodeRef code = compiler::nested_code_of_object(object)) return code;
    if (CodeFromObject reader = g_reader.load(std::memory_order_acquire)) return reader(object);
    return err(VMError::type_error("Expected CodeObject: " + py::not_instance_text(object, "CodeObject")));
}

}  // namespace morvel::vm
