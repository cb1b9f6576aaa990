// The verifier of code objects whose fields come from outside the compilers (the Python
// constructor, unpickling, code-like Python objects): every opcode, table index, local slot, jump
// target and operand count is checked before the VM may run the code, so hostile fields give an
// error instead of a crash, a wild read or a huge allocation. Its stack depth analysis runs on
// everything the compilers build too, and gives each code object its deepest stack.
#pragma once

#include "base/result.h"
#include "bytecode/code_object.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morvel::compiler {

// Frames get nlocals slots each; this bound keeps one frame below 8 MB.
inline constexpr uint64_t kMaxLocals = uint64_t{1} << 20;
// Deeper pattern records are refused, so that matching them cannot exhaust the native stack.
inline constexpr uint64_t kMaxPatternDepth = 256;
// Frames get room for the deepest stack on entry; deeper code gets no depth, so that a hostile
// count (an UnpackSequence of 2**32 - 1 values) never sizes a frame of many gigabytes.
inline constexpr uint64_t kMaxStackDepth = uint64_t{1} << 20;

enum class CodeVerifyFault : uint8_t {
    InvalidOpcode,           // an instruction byte outside 1 to 99
    ComplexityMismatch,      // complexity is not the number of instructions
    LineTableTooLong,        // more positions than instructions
    TooManyLocals,           // nlocals above kMaxLocals
    VarnamesBeyondLocals,    // more local names than local slots
    ParametersBeyondLocals,  // nargs above nlocals
    BadVarargIndex,          // vararg_idx neither -1 nor a parameter index
    SlotmapOutOfRange,       // a slot map entry at or beyond nlocals
    ConstantOutOfRange,
    NameOutOfRange,
    LocalOutOfRange,
    PatternOutOfRange,
    JumpTargetOutOfRange,    // a target beyond the end of the code
    BlockStartOutOfRange,    // a PushBlock start slot beyond nlocals
    TooManyOperands,         // takes more stack values than the instructions before it can push
    PatternSlotOutOfRange,   // a capture slot at or beyond nlocals
    PatternTooDeep,
    MisplacedStar,           // a star element outside a tuple, or two in one tuple
    UnknownValueTag,         // a constant, default or literal word with a tag the engine never makes
    StackUnderflow,          // an instruction may find fewer stack values than it takes
    StackDepthMismatch,      // two paths reach an instruction with different stack depths
    UnknownDefaultCount,     // a type definition whose descriptor's default count is not known
    StackTooDeep,            // a path grows the operand stack beyond kMaxStackDepth
};

struct CodeVerifyError {
    CodeVerifyFault fault;
    uint64_t where = 0;   // instruction index, pattern index, or entry index of the table concerned
    uint64_t value = 0;   // the offending number
    uint64_t limit = 0;   // the bound it broke
    OpCode op = OpCode::Nop;  // for instruction faults
    std::string name;     // the slot map entry, for SlotmapOutOfRange
};

std::string code_verify_error_text(const CodeVerifyError& error);

Result<void, CodeVerifyError> verify_code_object(const CodeObjectParts& code);

// Whether every local slot the instructions name (a local's, a range loop's counter and end, a
// block's start) lies within `nlocals` and every constant index within `constant_count`, as
// verify_code_object checks them: together with a depth from verify_stack_depth (which also
// keeps every jump target within the code), what lets the dispatch loop run the code without
// its tests.
Result<void, CodeVerifyError> verify_loop_operands(std::span<const Instruction> code, uint64_t nlocals,
                                                   uint64_t constant_count);

// The deepest the operand stack of a frame running this code can grow, from the instructions'
// stack effects over every path from the first instruction (jumps, exception and finally
// handlers, loop exits). Code where a path can take more values than the stack holds, or where
// two paths meet with different depths, is refused. A finally handler entered by a return keeps
// the returned value below its own values; one slot per SetupFinally allows for it.
//
// MakeStruct and MakeTrait take as many values as their descriptor constant counts defaults;
// `default_count` gives that number for a constant index. Without it, or without an answer for
// the constant, code holding such an instruction is refused.
using DefaultCountOf = std::function<std::optional<uint64_t>(uint32_t constant)>;
Result<uint64_t, CodeVerifyError> verify_stack_depth(std::span<const Instruction> code,
                                                     const DefaultCountOf& default_count = {});

// The operand stack's depth each instruction of `code` starts at on every path that reaches it,
// as verify_stack_depth() finds it (kUnreachedDepth where no path goes); none where that refuses
// the code.
inline constexpr uint64_t kUnreachedDepth = ~uint64_t{0};
std::optional<std::vector<uint64_t>> stack_depths(std::span<const Instruction> code,
                                                  const DefaultCountOf& default_count = {});

// The instructions the depth analysis follows control to from the first one: the ones its
// proof covers. Control can still reach the others where an instruction the analysis takes as
// the end of a path goes on (a ResumeUnwind with nothing to resume).
std::vector<bool> analysed_instructions(std::span<const Instruction> code);

}  // namespace morvel::compiler
