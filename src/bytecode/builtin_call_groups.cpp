#include "bytecode/builtin_call_groups.h"

#include "bytecode/run_code.h"

namespace morvel::compiler {

void mark_builtin_call_groups(std::span<const std::string> names, std::vector<Instruction>& run) {
    for (Instruction& instruction : run) {
        // A ScopeCall group is made only for a name the code has (make_run_code).
        if (instruction.op == as_opcode(InternalOp::ScopeCall3) && names[instruction.arg] == "len")
            instruction.op = as_opcode(InternalOp::ScopeLenCall3);
    }
}

}  // namespace morvel::compiler
