// Operator methods of user structs in the dispatch loop. An operator instruction whose operand is
// a struct word asks here whether the struct's type overloads it (an `op_*` method that is a
// function object of this VM); if so the method runs in a frame of its own with the operands as
// its first locals, and its return value is the operator's result.
//
// A method is reached from the right operand only where that gives the same answer: operators
// whose operands can change places (+, *, &, |, ^, ==, !=) call the right operand's own method
// with that operand first; a comparison calls the right operand's mirrored method (`1 < s` is
// `s > 1`), as Python reflects comparisons. The other operators have no sound reflection, so a
// struct on the right whose type defines only the left form (`1 - s` with `op -`) is a TypeError
// rather than s - 1. Membership calls the container's method with the container first.
#pragma once

#include "base/result.h"
#include "bytecode/opcode.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/vm_error.h"

namespace morvel::vm::ops {

// The binary operator on the two top words of the current frame. True: the method's frame is
// current and the operands moved into its locals. False: nothing changed and the plain operator
// applies.
Result<bool, VMError> struct_binary_operator(VM& vm, FramePtr& current, compiler::OpCode op);

// The same for a unary operator on the top word.
Result<bool, VMError> struct_unary_operator(VM& vm, FramePtr& current, compiler::OpCode op);

}  // namespace morvel::vm::ops
