// The standalone compiler's flavour: its error texts, its constants and its code records.
#include "compiler/compiler_flavors.h"

#include "abi/boxed.h"
#include "abi/collections.h"
#include "abi/heap_values.h"
#include "abi/value_ops.h"
#include "compiler/literal_parsing.h"
#include "ir/unbuilt_constructs.h"

#include <fmt/format.h>

namespace morvel::compiler {

using StandaloneError = StandaloneFlavor::Error;
using StandaloneWord = StandaloneFlavor::Word;

// Maps a failure site to an error kind and message. The kind matters beyond the wording, because
// the compilation entry chooses its reaction by it. Which fields of the arguments are read depends
// on the site: text for a name or literal, first and second for numbers.
StandaloneError StandaloneFlavor::error(ErrorSite site, const ErrorArgs& a) {
    // The position is left empty: this function is given no source location.
    auto fail = [](CompileErrorKind kind, std::string text) { return CompileError{kind, std::move(text), std::nullopt}; };
    using K = CompileErrorKind;
    switch (site) {
    case ErrorSite::AndOperands:
    case ErrorSite::OrOperands:
    // The three short-circuit operators share one text, which does not name the operator.
    case ErrorSite::NullCoalesceOperands: return fail(K::ValueError, "requires 2 operands");
    case ErrorSite::BinaryOperandsMissing: return fail(K::ValueError, "Binary op requires 2 args");
    case ErrorSite::BinaryOperandsInvalid: return fail(K::ValueError, "Invalid binary args");
    case ErrorSite::UnaryOperandMissing: return fail(K::ValueError, "Unary op requires 1 arg");
    case ErrorSite::OperandIndexOutOfRange:
        // With first 3 and second 2 the text is "index 3 out of range (len 2)".
        return fail(K::IndexError, fmt::format("index {} out of range (len {})", a.first, a.second));
    case ErrorSite::NodeNotIndexable: return fail(K::TypeError, "node is not indexable");
    case ErrorSite::ExpectedString: return fail(K::TypeError, "expected string");
    case ErrorSite::BroadcastArity: return fail(K::TypeError, "Broadcast requires 4 arguments");
    case ErrorSite::Arity:
        // Here first is the required count and second the count found: text "f" with 2 and 3 gives
        // "f requires 2 args, got 3".
        return fail(K::SyntaxError, fmt::format("{} requires {} args, got {}", a.text, a.first, a.second));
    case ErrorSite::BreakOutsideLoop: return fail(K::SyntaxError, "'break' outside loop");
    case ErrorSite::ContinueOutsideLoop: return fail(K::SyntaxError, "'continue' outside loop");
    case ErrorSite::FormatSpecNotText: return fail(K::SyntaxError, "f-string format spec must be a string literal");
    case ErrorSite::DictEntryTooShort: return fail(K::TypeError, "dict entry must have 2 elements");
    case ErrorSite::DictEntryNotPair: return fail(K::TypeError, "dict entry must be pair");
    case ErrorSite::UnsupportedDestructuring: return fail(K::SyntaxError, "Unsupported complex assignment pattern");
    case ErrorSite::CannotCompileOpcode:
        return fail(K::NotImplemented, fmt::format("PureCompiler: cannot compile IR opcode: {}", a.text));
    case ErrorSite::ConstructNotSupported: return fail(K::NotImplemented, ir::not_supported_text(a.text));
    case ErrorSite::InvalidImaginary:
        // The j is added back by the format, so the text must come without it: "1x" is reported as
        // "1xj".
        return fail(K::SyntaxError, fmt::format("invalid imaginary literal: {}j", a.text));
    case ErrorSite::UnsupportedPattern:
        return fail(K::NotImplemented, fmt::format("unsupported match pattern: {}", a.text));
    case ErrorSite::MatchCasesNotSequence: return fail(K::TypeError, "match cases must be a sequence");
    case ErrorSite::UnionOperands: return fail(K::ValueError, "UnionDef: expected (name, type_params, variants)");
    case ErrorSite::UnionVariantShape: return fail(K::ValueError, "UnionDef: variant must be (name, fields)");
    case ErrorSite::DecimalLiteral:
        return fail(K::UnsupportedLiteral,
                    fmt::format("Decimal literals not supported in standalone mode: {}", a.text));
    case ErrorSite::UnsupportedLoopTarget: return fail(K::SyntaxError, "Unsupported for-loop target");
    case ErrorSite::DefaultNotLiteral: return fail(K::SyntaxError, "default parameter value must be a literal");
    case ErrorSite::DefaultOrder:
        return fail(K::SyntaxError, "parameter without a default follows parameter with a default");
    case ErrorSite::TooManyArguments: return fail(K::SyntaxError, "too many arguments in one call");
    case ErrorSite::TooManyNames: return fail(K::SyntaxError, "too many names in one code object");
    case ErrorSite::TooManyUnpackTargets: return fail(K::SyntaxError, "too many targets around a starred target");
    case ErrorSite::CodeTooLarge: return fail(K::SyntaxError, "code object too large");
    case ErrorSite::PatternTooDeep: return fail(K::SyntaxError, "assignment pattern nested too deeply");
    case ErrorSite::MatchPatternTooDeep: return fail(K::SyntaxError, "match pattern nested too deeply");
    case ErrorSite::InvalidBigInt: return fail(K::SyntaxError, fmt::format("invalid integer literal: {}", a.text));
    }
    // Fallback for a site that no case above handles, so that the function still returns an error.
    return fail(K::SyntaxError, "unknown compile error site");
}

StandaloneWord StandaloneFlavor::int_constant(int64_t n) { return morvel::abi::vm_int_from_i64(n); }

// A number that fits a signed long takes the same route as int_constant, so a value has one form
// whichever function made it. Where long has 64 bits, 2^63 - 1 goes that way and 2^63 becomes a
// big integer word.
StandaloneWord StandaloneFlavor::big_int_constant(mpz_srcptr n) {
    if (mpz_fits_slong_p(n)) return morvel::abi::vm_int_from_i64(mpz_get_si(n));
    return morvel::abi::vm_bigint_from_mpz(n);
}

Result<StandaloneWord, StandaloneError> StandaloneFlavor::text_constant(std::string_view text) {
    return morvel::abi::vm_str_from_text(text);
}

Result<StandaloneWord, StandaloneError> StandaloneFlavor::bytes_constant(std::string_view bytes) {
    // The cast only views the same bytes as unsigned. The length is passed along, so zero bytes
    // inside the data do not end it.
    return morvel::abi::vm_bytes_from({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
}

// Fails for any text: this flavour has no decimal word, and the UnsupportedLiteral kind tells the
// compilation entry so.
Result<StandaloneWord, StandaloneError> StandaloneFlavor::decimal_constant(std::string_view text) {
    return err(error(ErrorSite::DecimalLiteral, ErrorArgs::named(text)));
}

Result<StandaloneWord, StandaloneError> StandaloneFlavor::imaginary_constant(std::string_view text) {
    // The text is the number in front of the j, parsed as an ordinary float. On failure the
    // parser's error travels in the arguments, but the message shows only the text.
    auto parsed = parse_float_text(text);
    if (!parsed.ok()) return err(error(ErrorSite::InvalidImaginary, ErrorArgs::literal(text, parsed.error())));
    return morvel::abi::vm_imaginary(*parsed);
}

Result<StandaloneWord, StandaloneError> StandaloneFlavor::names_tuple_constant(
    std::span<const std::string_view> names) {
    std::vector<StandaloneWord> items;
    items.reserve(names.size());
    // Names keep their order and repeats, one str word for each.
    for (std::string_view name : names) items.push_back(morvel::abi::vm_str_from_text(name));
    return morvel::abi::vm_tuple_from(items);
}

Result<StandaloneWord, StandaloneError> StandaloneFlavor::tuple_constant(std::vector<StandaloneWord> items) {
    return morvel::abi::vm_tuple_from(items);
}

Result<StandaloneWord, StandaloneError> StandaloneFlavor::list_constant(std::vector<StandaloneWord> items) {
    return morvel::abi::vm_list_from(items);
}

void StandaloneFlavor::drop(StandaloneWord word) { morvel::abi::vm_drop(word); }

// Nested bodies are appended after the functions they contain, so an index never changes and
// every function value points at a lower index than the record that holds it.
Result<StandaloneWord, StandaloneError> StandaloneFlavor::function_constant(Context& context, Code code) {
    // The index is read before the append, so it is the position the record is about to take: with
    // three records in the table the new one gets 3. Records must not be removed or reordered
    // afterwards, because function values hold only this number.
    auto index = static_cast<uint32_t>(context.functions->size());
    context.functions->push_back(std::move(code));
    return morvel::abi::vm_function(index);
}

// Gathers the finished tables into one record, moving them rather than copying, so the arguments
// are spent afterwards. The context is not used. The record's freevars and is_pure are not set
// here and keep their initial values.
Result<StandaloneFlavor::Code, StandaloneError> StandaloneFlavor::build_code(Context&, CoreTables tables, Pool& constants,
                                                                             std::vector<StandaloneWord> defaults,
                                                                             std::vector<Pattern> patterns,
                                                                             int32_t vararg_idx, BodyIr body_ir) {
    StandaloneCode code;
    // The complexity is the bytecode's size and must be read before the next line moves the
    // bytecode away.
    code.complexity = tables.bytecode.size();
    code.bytecode = std::move(tables.bytecode);
    code.constants = constants.take();
    code.names = std::move(tables.names);
    code.varnames = std::move(tables.varnames);
    code.defaults = std::move(defaults);
    code.name = std::move(tables.name);
    code.line_table = std::move(tables.line_table);
    code.patterns = std::move(patterns);
    code.slotmap = std::move(tables.slotmap);
    code.nlocals = tables.nlocals;
    code.nargs = tables.nargs;
    code.max_stack_depth = tables.max_stack_depth;
    code.body_ir = std::move(body_ir);
    code.vararg_idx = vararg_idx;
    return code;
}

}  // namespace morvel::compiler
