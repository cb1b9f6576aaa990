// The function identity of a code object: the text under which the JIT files pure functions, made
// from what the code does (instructions, name, parameter count), never from where it lives.
#pragma once

#include "bytecode/code_object.h"

#include <string>

namespace morvel::vm {

// "fn_" and 16 lower-case hex digits of SipHash-1-3 (keys 0, 0) over each instruction's opcode
// byte and little-endian 32-bit argument, then the name's bytes and 0xFF, then nargs as a
// little-endian 64-bit number.
std::string code_identity_hash(const compiler::CodeObject& code);

}  // namespace morvel::vm
