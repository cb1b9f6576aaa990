// The disassembly of a code object, as CodeObject.disassemble() prints it: a header with the name,
// the local and parameter counts and the local names, one line per instruction with its argument
// and a note naming what the argument indexes, then the constants.
#pragma once

#include "base/result.h"
#include "bytecode/code_object.h"
#include "values/value.h"

#include <functional>
#include <string>
#include <string_view>

namespace morvel::compiler {

enum class DisassemblyFault : uint8_t {
    PythonRaised,  // a constant's text could not be made; the Python exception is set
};

std::string_view disassembly_fault_text(DisassemblyFault fault);

// The text of one constant; the Python class supplies str() of the constant's Python form.
using ConstantText = std::function<Result<std::string, DisassemblyFault>(values::Value)>;

// The whole text, every line ending in a newline. Each constant's text is made once.
Result<std::string, DisassemblyFault> disassembly_text(const CodeObject& code, const ConstantText& constant_text);
// The same appended to `out`; after a failure `out` holds what was made before it, which may end
// in part of a line.
Result<void, DisassemblyFault> append_disassembly(std::string& out, const CodeObject& code,
                                                  const ConstantText& constant_text);

// Python's str() of the constant for the words that need no VM table: nil, bools, numbers and
// Python objects. Struct, symbol and function words, whose Python form needs the running VM's
// tables, give their debug text. The caller holds the GIL.
Result<std::string, DisassemblyFault> python_str_text(values::Value constant);

// Writes straight to file descriptor 1, past any buffering of Python's sys.stdout; false when
// the write fails.
bool write_standard_output(std::string_view text);

}  // namespace morvel::compiler
