// The places where the emitters of both compilers can fail, named once. Each compiler turns a site
// into its own error value with its own text (compiler_flavors.h), so the messages that differ
// between the two compilers are listed side by side instead of being spelled inside the emitters.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvel::compiler {

enum class ErrorSite : uint8_t {
    AndOperands,             // And without two usable operands
    OrOperands,              // Or without two usable operands
    NullCoalesceOperands,    // ?? without two usable operands
    BinaryOperandsMissing,   // a binary operator without operands
    BinaryOperandsInvalid,   // a single operand that is no operand list
    UnaryOperandMissing,
    OperandIndexOutOfRange,  // a reader asked for item `first` of a node of `second` items
    NodeNotIndexable,        // a reader asked for an item of a node that has none
    ExpectedString,          // an attribute or type name that is no text node
    BroadcastArity,
    Arity,                   // construct `text` requires `first` operands, got `second`
    BreakOutsideLoop,
    ContinueOutsideLoop,
    FormatSpecNotText,       // an f-string spec that is neither none nor text
    DictEntryTooShort,
    DictEntryNotPair,
    UnsupportedDestructuring,
    CannotCompileOpcode,     // the IR opcode named `text` has no emitter here
    ConstructNotSupported,   // the construct named `text` cannot run yet (ir/unbuilt_constructs.def)
    InvalidImaginary,        // `text` is the literal; `detail` the parse failure
    DecimalLiteral,          // `text` is the literal
    UnsupportedPattern,      // `text` is the debug form of the case's pattern
    MatchCasesNotSequence,   // match cases that are no List or Tuple (standalone)
    UnionOperands,           // a union definition without name, type parameters and variants
    UnionVariantShape,       // a union variant that is no (name, fields) pair
    // The sites below mend faults of unchecked input; both compilers report them alike.
    UnsupportedLoopTarget,   // a for target that is neither a name nor a tuple of targets
    DefaultNotLiteral,       // a parameter default that is no constant
    DefaultOrder,            // a parameter without default after one with a default
    TooManyArguments,        // a call whose counts do not fit the instruction's fields
    TooManyNames,            // a method name whose index does not fit CallMethod
    TooManyUnpackTargets,    // targets around a star that do not fit UnpackEx
    CodeTooLarge,            // more instructions or locals than a code object may hold
    PatternTooDeep,          // a destructuring target nested deeper than the VM matches
    MatchPatternTooDeep,     // a match pattern nested deeper than the VM matches
    InvalidBigInt,           // a BigInt node whose `text` is no decimal integer
};

// The variable parts of a message.
struct ErrorArgs {
    std::string_view text;
    uint64_t first = 0;
    uint64_t second = 0;
    std::string_view detail;

    static ErrorArgs named(std::string_view text) { return ErrorArgs{text, 0, 0, {}}; }
    static ErrorArgs index(uint64_t index, uint64_t length) { return ErrorArgs{{}, index, length, {}}; }
    static ErrorArgs arity(std::string_view construct, uint64_t required, uint64_t given) {
        return ErrorArgs{construct, required, given, {}};
    }
    static ErrorArgs literal(std::string_view text, std::string_view detail) { return ErrorArgs{text, 0, 0, detail}; }
};

}  // namespace morvel::compiler
