// The opcode the dispatch loop fetched, held as a full register word.
#pragma once

#include "bytecode/opcode.h"

#include <cstdint>

namespace morvel::vm {

// Widened where it is read (the byte load zero-extends for free), so the jump through the handler
// table indexes with it as it is: kept as the byte, the loop's join widened it again at every
// dispatch.
class FetchedOp {
public:
    constexpr FetchedOp(compiler::OpCode op) : byte_(static_cast<uint8_t>(op)) {}
    constexpr FetchedOp& operator=(compiler::OpCode op) {
        byte_ = static_cast<uint8_t>(op);
        return *this;
    }
    constexpr operator compiler::OpCode() const { return static_cast<compiler::OpCode>(byte_); }
    constexpr uintptr_t byte() const { return byte_; }

private:
    uintptr_t byte_;
};

}  // namespace morvel::vm
