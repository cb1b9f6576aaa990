/*
 * Checks the fields of a code object one after another and stops at the first fault, which comes
 * back as a record of numbers rather than text. verify_code_object settles the header first, then
 * tests each instruction by its operand kind against the table sizes and nlocals, then walks the
 * pattern trees. Instructions are judged singly here, without following control from one to the
 * next. verify_loop_operands repeats just the local slot and constant index tests on a bare
 * instruction span. code_verify_error_text turns a fault into a message, and the meaning of its
 * value and limit depends on the fault.
 */
#include "bytecode/code_verifier.h"

#include "bytecode/operand_layout.h"

#include <span>
#include <string_view>

namespace morvel::compiler {
namespace {

using values::Value;

using Verdict = Result<void, CodeVerifyError>;

// The op stays Nop for faults that belong to no instruction. The name starts empty, and callers
// that need one fill it in before returning the error.
CodeVerifyError fault_at(CodeVerifyFault fault, uint64_t where, uint64_t value, uint64_t limit, OpCode op = OpCode::Nop) {
    return CodeVerifyError{fault, where, value, limit, op, {}};
}

// Boxed words with tags 9 to 15 are never made by the engine; a hostile one must not reach the
// VM's tag dispatch.
Verdict check_words(std::span<const Value> words, std::string_view table) {
    for (size_t i = 0; i < words.size(); ++i) {
        Value word = words[i];
        // The tag is looked at only in boxed words; other words pass whatever their bits are.
        if (word.is_boxed() && word.raw_tag() > static_cast<uint32_t>(values::Tag::Complex)) {
            CodeVerifyError error = fault_at(CodeVerifyFault::UnknownValueTag, i, word.raw_tag(), 8);
            // The table name goes into the error's name field, so that entry 3 of the constants
            // with tag 12 reads "constant 3: value word with unknown tag 12".
            error.name = table;
            return err(std::move(error));
        }
    }
    return {};
}

// Later tests lean on earlier ones: nlocals is held to kMaxLocals before names, parameters and
// slot map entries are measured against it.
Verdict check_header(const CodeObjectParts& code) {
    const uint64_t n = code.bytecode.size();
    if (code.complexity != n) return err(fault_at(CodeVerifyFault::ComplexityMismatch, 0, code.complexity, n));
    if (code.line_table.size() > n)
        return err(fault_at(CodeVerifyFault::LineTableTooLong, 0, code.line_table.size(), n));
    if (code.nlocals > kMaxLocals) return err(fault_at(CodeVerifyFault::TooManyLocals, 0, code.nlocals, kMaxLocals));
    if (code.varnames.size() > code.nlocals)
        return err(fault_at(CodeVerifyFault::VarnamesBeyondLocals, 0, code.varnames.size(), code.nlocals));
    if (code.nargs > code.nlocals)
        return err(fault_at(CodeVerifyFault::ParametersBeyondLocals, 0, code.nargs, code.nlocals));
    // With nargs 3 the accepted values are -1, 0, 1 and 2; with nargs 0 only -1 passes. The sign
    // is tested before the cast, since a negative index cast to unsigned would become huge. In the
    // error the value is sign-extended to 64 bits, so that the message can recover the negative
    // number.
    if (code.vararg_idx < -1 || (code.vararg_idx >= 0 && static_cast<uint64_t>(code.vararg_idx) >= code.nargs))
        return err(fault_at(CodeVerifyFault::BadVarargIndex, 0, static_cast<uint64_t>(static_cast<int64_t>(code.vararg_idx)),
                            code.nargs));
    // Names in the map are not compared with varnames; only the slots are bounded. Two names may
    // share a slot.
    for (const auto& [local_name, slot] : code.slotmap) {
        if (slot >= code.nlocals) {
            CodeVerifyError error = fault_at(CodeVerifyFault::SlotmapOutOfRange, 0, slot, code.nlocals);
            error.name = local_name;
            return err(std::move(error));
        }
    }
    MORVEL_TRY(check_words(code.constants, "constant"));
    MORVEL_TRY(check_words(code.defaults, "default"));
    return {};
}

// The local slots an instruction names, each below nlocals; other operands pass here.
Verdict check_local_slots(const Instruction instruction, uint64_t index, uint64_t nlocals) {
    // Strictly below, so with nlocals 0 every named slot is refused.
    auto below = [&](uint64_t slot) -> Verdict {
        if (slot < nlocals) return {};
        return err(fault_at(CodeVerifyFault::LocalOutOfRange, index, slot, nlocals, instruction.op));
    };
    switch (opcode_info(instruction.op).operand) {
        case OperandKind::Local:
            return below(instruction.arg);
        case OperandKind::RangeLoop: {
            const RangeLoopOperand loop = decode_range_loop(instruction.arg);
            // Both slots of the loop are tested, the counter first, so a loop with two bad slots
            // reports the counter.
            MORVEL_TRY(below(loop.counter_slot));
            return below(loop.end_slot);
        }
        case OperandKind::RangeStep:
            return below(decode_range_step(instruction.arg).counter_slot);
        case OperandKind::BlockStart: {
            // The block saves the locals from its start slot on; a start at nlocals saves none.
            const uint64_t start = decode_block_start(instruction.arg).first_slot;
            if (start <= nlocals) return {};
            return err(fault_at(CodeVerifyFault::BlockStartOutOfRange, index, start, nlocals, instruction.op));
        }
        default:
            return {};
    }
}

Verdict check_instruction(const CodeObjectParts& code, uint64_t index) {
    const Instruction instruction = code.bytecode[index];
    const uint8_t byte = opcode_byte(instruction.op);
    // This must come before the opcode_info lookup below, which is made only for bytes that are
    // opcodes. The fault keeps op at Nop and carries the raw byte as its value.
    if (!is_opcode_byte(byte)) return err(fault_at(CodeVerifyFault::InvalidOpcode, index, byte, kLastOpcodeByte));
    const uint64_t n = code.bytecode.size();
    const uint64_t arg = instruction.arg;
    const OpCode op = instruction.op;
    auto below = [&](CodeVerifyFault fault, uint64_t value, uint64_t limit) -> Verdict {
        // An empty table has limit 0 and so refuses every index into it.
        if (value < limit) return {};
        return err(fault_at(fault, index, value, limit, op));
    };
    auto target = [&](uint64_t value) -> Verdict {
        // A target equal to the length ends the frame like running off its last instruction.
        if (value <= n) return {};
        return err(fault_at(CodeVerifyFault::JumpTargetOutOfRange, index, value, n, op));
    };
    // Every value an instruction takes off the stack was pushed by an instruction before it, so
    // no count can exceed the index; this also bounds what one instruction may allocate.
    auto operands = [&](uint64_t taken) -> Verdict {
        if (taken <= index) return {};
        return err(fault_at(CodeVerifyFault::TooManyOperands, index, taken, index, op));
    };

    switch (opcode_info(op).operand) {
        case OperandKind::Unused:
        case OperandKind::Immediate:
            return {};
        case OperandKind::Constant:
            return below(CodeVerifyFault::ConstantOutOfRange, arg, code.constants.size());
        case OperandKind::Local:
        case OperandKind::BlockStart:
            return check_local_slots(instruction, index, code.nlocals);
        case OperandKind::Name:
            return below(CodeVerifyFault::NameOutOfRange, arg, code.names.size());
        case OperandKind::FunctionName:
            // Zero passes without naming anything, and any other arg stands for entry arg - 1.
            // With two names, args 0, 1 and 2 pass and 3 is refused with value 2. Testing zero
            // first also keeps the subtraction from wrapping.
            if (arg == 0) return {};
            return below(CodeVerifyFault::NameOutOfRange, arg - 1, code.names.size());
        case OperandKind::Target:
            return target(arg);
        case OperandKind::RangeLoop:
            MORVEL_TRY(check_local_slots(instruction, index, code.nlocals));
            // The exit is a distance from this instruction: at index 10 a distance of 5 gives
            // target 15. The sum is made in 64 bits, because index is.
            return target(index + decode_range_loop(instruction.arg).exit_distance);
        case OperandKind::RangeStep:
            MORVEL_TRY(check_local_slots(instruction, index, code.nlocals));
            // Unlike the exit of a range loop, the header is an absolute instruction index and is
            // tested as it stands.
            return target(decode_range_step(instruction.arg).header);
        case OperandKind::Count:
            return operands(arg);
        case OperandKind::PairCount:
            // A pair is two stack values, so an arg of 3 takes 6. The doubling uses the 64-bit
            // copy of the arg.
            return operands(2 * arg);
        case OperandKind::KeywordCall: {
            const KeywordCallOperand counts = decode_keyword_call(instruction.arg);
            // One count is widened before the addition, so the sum cannot wrap in a narrower type
            // and slip under the bound.
            return operands(uint64_t{counts.positional} + counts.keywords);
        }
        case OperandKind::MethodCall: {
            const MethodCallOperand call = decode_method_call(instruction.arg);
            MORVEL_TRY(below(CodeVerifyFault::NameOutOfRange, call.name, code.names.size()));
            // Only the decoded count is held against the index here; the name part of the operand
            // has already passed its own table test.
            return operands(call.count);
        }
        case OperandKind::Pattern:
            // Only the index is tested here. The contents of the patterns are checked once each by
            // verify_code_object, however many instructions refer to them.
            return below(CodeVerifyFault::PatternOutOfRange, arg, code.patterns.size());
    }
    // Reached only by an operand kind that none of the cases above lists; such an instruction
    // passes.
    return {};
}

// Walks one pattern tree recursively. pattern_index stays that of the outermost pattern, so a
// fault in a nested child is reported under its root. The code object is held by reference and
// must outlive the check.
struct PatternCheck {
    const CodeObjectParts& code;
    uint64_t pattern_index;

    Verdict slot(uint64_t value, bool discard_allowed) const {
        // kDiscardSlot is accepted only where the caller allows it, which is for star elements; a
        // variable or struct field must name a real local.
        if (value < code.nlocals || (discard_allowed && value == kDiscardSlot)) return {};
        return err(fault_at(CodeVerifyFault::PatternSlotOutOfRange, pattern_index, value, code.nlocals));
    }

    Verdict check(const CompiledPattern& pattern, uint64_t depth, bool in_tuple) const {
        // Tested before any descent, so it also bounds the recursion of this walk. The outermost
        // pattern has depth 1, so 256 levels pass and a 257th is refused.
        if (depth > kMaxPatternDepth)
            return err(fault_at(CodeVerifyFault::PatternTooDeep, pattern_index, depth, kMaxPatternDepth));
        switch (pattern.kind) {
            case PatternKind::Wildcard:
            case PatternKind::Enum:
                return {};
            case PatternKind::Literal: {
                // The word is copied to a local because the one-element span below needs an
                // address to point at.
                Value word = pattern.literal.get();
                MORVEL_TRY(check_words(std::span<const Value>(&word, 1), "pattern literal"));
                return {};
            }
            case PatternKind::Variable:
                return slot(pattern.slot, false);
            case PatternKind::Star:
                // in_tuple speaks of the direct parent only. A star under alternatives is refused
                // even when those alternatives sit inside a tuple.
                if (!in_tuple) return err(fault_at(CodeVerifyFault::MisplacedStar, pattern_index, 0, 0));
                return slot(pattern.slot, true);
            case PatternKind::Alternatives:
            case PatternKind::Tuple:
                // Children go one level deeper, and only a tuple tells them that a star is
                // allowed.
                for (const CompiledPattern& child : pattern.children)
                    MORVEL_TRY(check(child, depth + 1, pattern.kind == PatternKind::Tuple));
                return {};
            case PatternKind::Struct:
                // Fields hold slots rather than child patterns, so there is no recursion here.
                for (const auto& field : pattern.fields) MORVEL_TRY(slot(field.second, false));
                return {};
        }
        return {};
    }
};

}  // namespace

Result<void, CodeVerifyError> verify_code_object(const CodeObjectParts& code) {
    MORVEL_TRY(check_header(code));
    for (uint64_t i = 0; i < code.bytecode.size(); ++i) MORVEL_TRY(check_instruction(code, i));
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument
    // in two. Depth starts at 1 and in_tuple at false, so a star as the outermost pattern is
    // refused.
    for (uint64_t i = 0; i < code.patterns.size(); ++i) MORVEL_TRY((PatternCheck{code, i}.check(code.patterns[i], 1, false)));
    return {};
}

// Jump targets, names, patterns and operand counts are not looked at here; a caller needs other
// checks for those.
Result<void, CodeVerifyError> verify_loop_operands(std::span<const Instruction> code, uint64_t nlocals,
                                                   uint64_t constant_count) {
    for (uint64_t i = 0; i < code.size(); ++i) {
        // A byte that is no opcode runs as the invalid-opcode trap, which reads no operand.
        if (!is_opcode_byte(opcode_byte(code[i].op))) continue;
        MORVEL_TRY(check_local_slots(code[i], i, nlocals));
        // Constants are tested here because check_local_slots lets every operand other than a slot
        // pass.
        if (opcode_info(code[i].op).operand == OperandKind::Constant && code[i].arg >= constant_count)
            return err(fault_at(CodeVerifyFault::ConstantOutOfRange, i, code[i].arg, constant_count, code[i].op));
    }
    return {};
}

std::string code_verify_error_text(const CodeVerifyError& e) {
    auto n = [](uint64_t v) { return std::to_string(v); };
    // Prefix for the messages about one instruction; header and pattern faults build their own
    // text.
    std::string at = "instruction " + n(e.where) + " (" + std::string(opcode_name(e.op)) + "): ";
    switch (e.fault) {
        case CodeVerifyFault::InvalidOpcode:
            return "instruction " + n(e.where) + ": invalid opcode " + n(e.value);
        case CodeVerifyFault::ComplexityMismatch:
            return "complexity " + n(e.value) + " does not match the " + n(e.limit) + " instructions";
        case CodeVerifyFault::LineTableTooLong:
            return "line table has " + n(e.value) + " entries for " + n(e.limit) + " instructions";
        case CodeVerifyFault::TooManyLocals:
            return "nlocals " + n(e.value) + " exceeds the limit of " + n(e.limit);
        case CodeVerifyFault::VarnamesBeyondLocals:
            return n(e.value) + " local names for " + n(e.limit) + " local slots";
        case CodeVerifyFault::ParametersBeyondLocals:
            return "nargs " + n(e.value) + " exceeds nlocals " + n(e.limit);
        case CodeVerifyFault::BadVarargIndex:
            // Undoes the cast made in check_header, so that an index of -2 prints as -2 and not as
            // a number near 2 to the 64th.
            return "vararg_idx " + std::to_string(static_cast<int64_t>(e.value)) + " out of range (nargs=" + n(e.limit) + ")";
        case CodeVerifyFault::SlotmapOutOfRange:
            return "slotmap entry '" + e.name + "' has slot " + n(e.value) + " out of range (nlocals=" + n(e.limit) + ")";
        case CodeVerifyFault::ConstantOutOfRange:
            return at + "constant index " + n(e.value) + " out of range (constants len=" + n(e.limit) + ")";
        case CodeVerifyFault::NameOutOfRange:
            return at + "name index " + n(e.value) + " out of range (names len=" + n(e.limit) + ")";
        case CodeVerifyFault::LocalOutOfRange:
            return at + "local slot " + n(e.value) + " out of range (nlocals=" + n(e.limit) + ")";
        case CodeVerifyFault::PatternOutOfRange:
            return at + "pattern index " + n(e.value) + " out of range (patterns len=" + n(e.limit) + ")";
        case CodeVerifyFault::JumpTargetOutOfRange:
            return at + "jump target " + n(e.value) + " beyond the end of the code (" + n(e.limit) + " instructions)";
        case CodeVerifyFault::BlockStartOutOfRange:
            return at + "block start slot " + n(e.value) + " out of range (nlocals=" + n(e.limit) + ")";
        case CodeVerifyFault::TooManyOperands:
            // The limit is the instruction's own index, which equals the number of instructions
            // before it.
            return at + "takes " + n(e.value) + " stack values but only " + n(e.limit) + " instructions precede it";
        case CodeVerifyFault::PatternSlotOutOfRange:
            return "pattern " + n(e.where) + ": capture slot " + n(e.value) + " out of range (nlocals=" + n(e.limit) + ")";
        case CodeVerifyFault::PatternTooDeep:
            return "pattern " + n(e.where) + ": nested deeper than " + n(e.limit) + " levels";
        case CodeVerifyFault::MisplacedStar:
            return "pattern " + n(e.where) + ": star element outside a tuple";
        case CodeVerifyFault::UnknownValueTag:
            return e.name + " " + n(e.where) + ": value word with unknown tag " + n(e.value);
        case CodeVerifyFault::StackUnderflow:
            return at + "takes " + n(e.value) + " stack values but only " + n(e.limit) + " can be there";
        case CodeVerifyFault::StackDepthMismatch:
            // The value is the depth that arrived last, and the limit is the depth recorded by the
            // path that came first.
            return at + "reached with " + n(e.value) + " stack values on one path and " + n(e.limit) + " on another";
        case CodeVerifyFault::UnknownDefaultCount:
            // Here the value is a constant index, not a count.
            return at + "the default count of descriptor constant " + n(e.value) + " is not known";
        case CodeVerifyFault::StackTooDeep:
            return at + "leaves " + n(e.value) + " stack values, beyond the limit of " + n(e.limit);
    }
    return "invalid code object";
}

}  // namespace morvel::compiler
