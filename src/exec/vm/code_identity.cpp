// SipHash-1-3 identity of a code object.
#include "exec/vm/code_identity.h"

#include "base/siphash.h"

#include <cstdio>

namespace morvel::vm {

// Streams the instructions, the name and the parameter count, in that order, through one fixed-key
// hasher, so equal input gives equal text in every run.
std::string code_identity_hash(const compiler::CodeObject& code) {
    hashing::SipHasher<1, 3> hasher(hashing::SipKey{0, 0});
    for (const compiler::Instruction& instruction : code.bytecode()) {
        // Shifts fix the byte order whatever the host's: an arg of 0x0102 is written 02 01 00 00.
        uint8_t bytes[5] = {compiler::opcode_byte(instruction.op), static_cast<uint8_t>(instruction.arg),
                            static_cast<uint8_t>(instruction.arg >> 8), static_cast<uint8_t>(instruction.arg >> 16),
                            static_cast<uint8_t>(instruction.arg >> 24)};
        hasher.write(bytes, sizeof bytes);
    }
    hasher.write(code.name().data(), code.name().size());
    // Valid UTF-8 never contains this byte.
    const uint8_t end_of_name = 0xFF;
    hasher.write(&end_of_name, 1);
    uint8_t nargs[8];
    for (int i = 0; i < 8; ++i) nargs[i] = static_cast<uint8_t>(code.nargs() >> (8 * i));
    hasher.write(nargs, sizeof nargs);
    // Exactly full: 3 prefix characters, 16 digits and the terminating NUL.
    char text[20];
    std::snprintf(text, sizeof text, "fn_%016llx", static_cast<unsigned long long>(hasher.finish()));
    return text;
}

}  // namespace morvel::vm
