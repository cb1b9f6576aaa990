// The two flavours of the shared emitters: the engine compiler (UnifiedCompiler) and the
// standalone compiler (PureCompiler). A flavour supplies what the emitters cannot share: the word
// type of constants and how each literal becomes one, the error value and the text of every
// error site, where a nested function's code goes, how a finished code record is built, and the
// scheme differences between the two compilers, each as a named constant below. An emitter that
// behaves differently in the two compilers tests one of these constants; nothing else differs.
#pragma once

#include "abi/value.h"
#include "base/result.h"
#include "bytecode/code_object.h"
#include "bytecode/compile_failure.h"
#include "bytecode/compiled_pattern.h"
#include "bytecode/constant_pools.h"
#include "bytecode/emitter_core.h"
#include "bytecode/standalone_code.h"
#include "compiler/error_sites.h"
#include "compiler/standalone_error.h"
#include "values/value.h"

#include <gmp.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace morvel::compiler {

// The engine compiler: constants are engine words (texts are Python objects, so the caller holds
// the GIL), failures are Python exception classes, nested code becomes a constant of its own.
struct EngineFlavor {
    using Word = values::Value;
    using Pool = EngineConstantPool;
    using Pattern = CompiledPattern;
    using Error = CompileFailure;
    using Code = CodeRef;
    struct Context {};

    static constexpr std::string_view kCompilerName = "UnifiedCompiler";

    // --- the scheme differences, engine side --------------------------------------------
    // A function body writes to the scope only the names it read from there before assigning.
    static constexpr bool kSeedWriteThroughFromEnclosingNames = false;
    // OpIf: every branch ends with a Jump to the end, jump threading removes the needless ones.
    static constexpr bool kIfElidesEndJumpAfterTransfer = false;
    // OpIf: a first operand without children is an empty branch list.
    static constexpr bool kIfTakesNonListAsOneBranch = false;
    // OpIf branches, dict entries and parameter pairs may be any indexable node (Op, List,
    // Program, Tuple, Set), and parameter lists likewise.
    static constexpr bool kPairsListOrTupleOnly = false;
    // GetItem with a Slice node index builds the slice (BuildSlice 3, GetItem 0).
    static constexpr bool kSliceIndexAsThreeValues = false;
    // OpTry reads handlers from a List or Tuple, any indexable handler node, typed handlers from
    // a List or Tuple of names, and fails on a type that is no name.
    static constexpr bool kNarrowTryReading = false;
    // NdRecursion and NdMap with one operand compile it and take the declaration form (arg 1).
    static constexpr bool kNdSingleOperandIsDeclaration = true;
    // f-string parts: any name node is text; a triple needs all three items.
    static constexpr bool kFstringTextPartsAnyName = true;
    static constexpr bool kFstringPairWithoutSpec = false;
    // A single operand list with fewer than two items is an index error of the reader.
    static constexpr bool kShortOperandListIsIndexError = true;
    // Type definitions: a method entry or function that cannot be read, a union without its
    // three operands and a variant that is no pair fail; enum variants without a name keep
    // the empty name.
    static constexpr bool kLenientTypeDefinitions = false;
    // match: cases of any node kind are read by the indexing reader (a node without items
    // gives none).
    static constexpr bool kMatchCasesMustBeListOrTuple = false;

    static Error error(ErrorSite site, const ErrorArgs& args = {});

    static Word nil() { return Word::nil(); }
    static Word boolean(bool b) { return Word::boolean(b); }
    static Word float_constant(double d) { return Word::from_double(d); }
    static Word int_constant(int64_t n);
    static Word big_int_constant(mpz_srcptr n);
    static Result<Word, Error> text_constant(std::string_view text);
    static Result<Word, Error> bytes_constant(std::string_view bytes);
    static Result<Word, Error> decimal_constant(std::string_view text);
    static Result<Word, Error> imaginary_constant(std::string_view text);
    static Result<Word, Error> names_tuple_constant(std::span<const std::string_view> names);
    // A tuple or list of the words (type descriptors): Python objects, whose items are the words'
    // Python forms. The item counts are taken over, also on failure.
    static Result<Word, Error> tuple_constant(std::vector<Word> items);
    static Result<Word, Error> list_constant(std::vector<Word> items);
    static void drop(Word word);

    static Result<Word, Error> function_constant(Context& context, Code code);
    // Nested code lives in constants only, so a rewound constant pool takes it along.
    static size_t function_mark(const Context&) { return 0; }
    static void rewind_functions(Context&, size_t) {}
    static Result<Code, Error> build_code(Context& context, CoreTables tables, Pool& constants,
                                          std::vector<Word> defaults, std::vector<Pattern> patterns,
                                          int32_t vararg_idx, BodyIr body_ir);
};

// The standalone compiler: constants are plugin-side (morvel::abi) words, failures are CompileError values, and
// nested functions go to the program's one function table.
struct StandaloneFlavor {
    using Word = morvel::abi::Value;
    using Pool = StandaloneConstantPool;
    using Pattern = StandalonePattern;
    using Error = CompileError;
    using Code = StandaloneCode;
    struct Context {
        std::vector<StandaloneCode>* functions = nullptr;
    };

    static constexpr std::string_view kCompilerName = "PureCompiler";

    // --- the scheme differences, standalone side ----------------------------------------
    // A function body also writes through every name it assigns that the enclosing code knows.
    static constexpr bool kSeedWriteThroughFromEnclosingNames = true;
    // OpIf: no end Jump after a branch whose code cannot fall through.
    static constexpr bool kIfElidesEndJumpAfterTransfer = true;
    // OpIf: a first operand that is no List or Tuple is one branch by itself.
    static constexpr bool kIfTakesNonListAsOneBranch = true;
    // OpIf branches, dict entries and parameter pairs must be List or Tuple nodes, and
    // parameter lists likewise.
    static constexpr bool kPairsListOrTupleOnly = true;
    // GetItem with a Slice node index pushes start, stop and step (GetItem 1).
    static constexpr bool kSliceIndexAsThreeValues = true;
    // OpTry reads handlers from a List only, handler Tuples only, typed handlers from a List,
    // tests only String type names and binds only a String name.
    static constexpr bool kNarrowTryReading = true;
    // NdRecursion and NdMap with fewer than two operands give nil.
    static constexpr bool kNdSingleOperandIsDeclaration = false;
    // f-string parts: only String nodes are text; a pair is an expression without spec.
    static constexpr bool kFstringTextPartsAnyName = false;
    static constexpr bool kFstringPairWithoutSpec = true;
    // A single operand list with fewer than two items is the construct's own operand error.
    static constexpr bool kShortOperandListIsIndexError = false;
    // Type definitions never fail on their shape: unreadable methods, unions without operands,
    // variants that are no List or Tuple pair are left out, enum variants keep only names.
    static constexpr bool kLenientTypeDefinitions = true;
    // match: cases that are no List or Tuple fail with a TypeError.
    static constexpr bool kMatchCasesMustBeListOrTuple = true;

    static Error error(ErrorSite site, const ErrorArgs& args = {});

    static Word nil() { return morvel::abi::vm_none(); }
    static Word boolean(bool b) { return morvel::abi::vm_bool(b); }
    static Word float_constant(double d) { return morvel::abi::vm_float(d); }
    static Word int_constant(int64_t n);
    static Word big_int_constant(mpz_srcptr n);
    static Result<Word, Error> text_constant(std::string_view text);
    static Result<Word, Error> bytes_constant(std::string_view bytes);
    static Result<Word, Error> decimal_constant(std::string_view text);
    static Result<Word, Error> imaginary_constant(std::string_view text);
    static Result<Word, Error> names_tuple_constant(std::span<const std::string_view> names);
    // A tuple or list value of the words (type descriptors); the item references are taken over.
    static Result<Word, Error> tuple_constant(std::vector<Word> items);
    static Result<Word, Error> list_constant(std::vector<Word> items);
    static void drop(Word word);

    static Result<Word, Error> function_constant(Context& context, Code code);
    // Entries appended after a mark are referred to only by constants added after it.
    static size_t function_mark(const Context& context) { return context.functions->size(); }
    static void rewind_functions(Context& context, size_t mark) {
        while (context.functions->size() > mark) context.functions->pop_back();
    }
    static Result<Code, Error> build_code(Context& context, CoreTables tables, Pool& constants,
                                          std::vector<Word> defaults, std::vector<Pattern> patterns,
                                          int32_t vararg_idx, BodyIr body_ir);
};

}  // namespace morvel::compiler
