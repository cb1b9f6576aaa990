// ConstructCompiler<Flavor>: the one set of emitters behind both bytecode compilers. It walks
// native IR and emits each construct's instruction sequence into the shared EmitterCore; the
// flavour (compiler_flavors.h) supplies constants, errors, nested-function handling and the
// listed scheme differences, so the engine compiler (EngineFlavor) and the standalone compiler
// (StandaloneFlavor) cannot drift apart. The walk recurses once per IR level (at most
// ir::kMaxIrDepth) with small frames; every subtree search is iterative.
//
// The emitter definitions are split by construct into construct_*.inc; compiler_instances.cpp
// instantiates the class for both flavours.
#pragma once

#include "base/result.h"
#include "bytecode/emitter_core.h"
#include "compiler/compiler_flavors.h"
#include "compiler/error_sites.h"
#include "ir/integer_text.h"
#include "ir/ir.h"

#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace morvel::compiler {

class PythonInputConstants;

// The outcome of an emitter. A failure's error value waits in the compiler that hit it (see
// ConstructCompiler::fail), so the frames of the recursive walk carry one byte, not an error.
class [[nodiscard]] EmitStatus {
public:
    constexpr EmitStatus() = default;  // success
    static constexpr EmitStatus failed() { return EmitStatus(false); }
    constexpr bool ok() const { return ok_; }

private:
    explicit constexpr EmitStatus(bool ok) : ok_(ok) {}
    bool ok_ = true;
};

// What MORVEL_TRY returns from an emitter whose step failed: the step already recorded its error.
constexpr EmitStatus to_error(EmitStatus) { return EmitStatus::failed(); }

// What one top-level compilation shares with the compilers of its nested bodies.
struct CompileSession {
    // Range loops (by body) that take the generic path whenever they are compiled once more: a
    // body that proved too long for ForRangeInt's exit field, or one that stores to the loop
    // variable (the counter lives in that variable's slot, and the next round must not see the
    // store).
    std::unordered_set<const ir::IR*> generic_range_loops;
    // The constants without IR form of a tree converted from Python objects (engine only).
    const PythonInputConstants* python_constants = nullptr;
};

// Words with one count each, given back unless taken.
template <class Flavor>
class OwnedWords {
public:
    using Word = typename Flavor::Word;
    OwnedWords() = default;
    OwnedWords(OwnedWords&& other) noexcept : words_(std::exchange(other.words_, {})) {}
    OwnedWords& operator=(OwnedWords&& other) noexcept {
        std::swap(words_, other.words_);
        return *this;
    }
    OwnedWords(const OwnedWords&) = delete;
    OwnedWords& operator=(const OwnedWords&) = delete;
    ~OwnedWords() { clear(); }

    void push(Word word) { words_.push_back(word); }
    void clear() {
        for (Word word : words_) Flavor::drop(word);
        words_.clear();
    }
    std::vector<Word> take() { return std::exchange(words_, {}); }
    size_t size() const { return words_.size(); }

private:
    std::vector<Word> words_;
};

template <class Flavor>
struct ParameterList {
    std::vector<std::string> names;  // in slot order, the star parameter included
    OwnedWords<Flavor> defaults;     // for the parameters written with a default, in order
    int32_t vararg_idx = -1;
};

// A function body to compile in a state of its own.
template <class Flavor>
struct FunctionBody {
    std::string name;
    ParameterList<Flavor> params;
    const ir::IR* body = nullptr;
    uint32_t parent_depth = 0;
    std::vector<std::string> write_through;  // names stored to the scope from the start
    BodyIr body_ir;
};

template <class Flavor>
class ConstructCompiler : public EmitterCore {
public:
    using Word = typename Flavor::Word;
    using Error = typename Flavor::Error;
    using Code = typename Flavor::Code;
    using Status = EmitStatus;

    ConstructCompiler(typename Flavor::Context context, CompileSession* session)
        : context_(context), session_(session) {}

    // Module driver: the program, then Halt 0.
    Result<Code, Error> compile_module(const ir::IR& program);
    // Function driver: parameters as the first slots, the body, then Return 0.
    Result<Code, Error> compile_function_body(FunctionBody<Flavor> spec);

private:
    void reset(size_t expected_nodes);
    Result<Code, Error> finish(int32_t vararg_idx, BodyIr body_ir);
    // Records the failure; the driver hands it to the caller.
    [[gnu::noinline]] Status fail(ErrorSite site, const ErrorArgs& args = {}) {
        return fail_with(Flavor::error(site, args));
    }
    [[gnu::noinline]] Status fail_with(Error error) {
        if (!error.position) error.position = position_;
        failure_.emplace(std::move(error));
        return Status::failed();
    }
    Error take_failure() {
        assert(failure_.has_value());  // every failed status comes from fail or fail_with
        Error error = std::move(*failure_);
        failure_.reset();
        return error;
    }

    // --- walker and statements (construct_walker.inc) ---------------------------------
    // The walk's spine: it and compile_op keep small frames, every construct's work is in a
    // function of its own that is not inlined into them.
    Status compile_node(const ir::IR& node);
    [[gnu::noinline]] Status compile_collection(const ir::IR& node);
    [[gnu::noinline]] Status compile_push(const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_type_of(const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_call_op(const ir::OpNode& op);
    [[gnu::noinline]] Status compile_unsupported(ir::IROpCode opcode);
    Status compile_op(const ir::OpNode& op);
    [[gnu::noinline]] Status compile_sequence(std::span<const ir::IR> statements);
    [[gnu::noinline]] Status compile_value_body(const ir::IR& node);
    [[gnu::noinline]] Status compile_statement_body(const ir::IR& node);
    [[gnu::noinline]] Status load_constant(Result<Word, Error> made);
    [[gnu::noinline]] void load_constant_word(Word word) { emit(OpCode::LoadConst, constants_.add(word)); }
    void load_nil() { load_constant_word(Flavor::nil()); }
    [[gnu::noinline]] Status compile_all(std::span<const ir::IR> nodes);
    [[gnu::noinline]] Status compile_root(const ir::IR& node);
    // Everything a construct adds, so that it can be compiled again another way.
    struct Checkpoint {
        CoreMark core;
        size_t constants;
        size_t patterns;
        size_t functions;
    };
    [[gnu::noinline]] std::unique_ptr<Checkpoint> checkpoint() const;
    [[gnu::noinline]] void rewind(std::unique_ptr<Checkpoint> mark);

    // --- expressions (construct_expressions.inc) --------------------------------------
    // The two operands of a binary-shaped construct, given as two operands or as one operand list.
    [[gnu::noinline]] Status operand_pair(const std::vector<ir::IR>& args, ErrorSite missing, ErrorSite invalid,
                                          const ir::IR*& left, const ir::IR*& right);
    [[gnu::noinline]] Status compile_binary(OpCode op, const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_unary(OpCode op, const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_null_coalesce(const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_builder(OpCode op, const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_dict_literal(const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_fstring(const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_fstring_expression(const ir::IR& part);
    [[gnu::noinline]] Status compile_attribute(ir::IROpCode opcode, const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_item(ir::IROpCode opcode, const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_broadcast_op(const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_broadcast_node(const ir::BroadcastNode& broadcast);
    [[gnu::noinline]] Status compile_nd(OpCode op, const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_literal(const ir::IR& node);
    Result<Word, Error> literal_word(const ir::IR& node);
    Result<Word, Error> big_int_word(const ir::IR& node, bool negate);

    // --- control flow (construct_control_flow.inc) ------------------------------------
    [[gnu::noinline]] Status compile_if(const std::vector<ir::IR>& args);
    bool branch_cannot_fall_through() const;
    [[gnu::noinline]] Status compile_and_or(bool is_or, const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_block(const std::vector<ir::IR>& statements);
    [[gnu::noinline]] Status compile_while(const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_for(const std::vector<ir::IR>& args);
    // The slot of a loop variable that existed before the loop, and the slot that saves it.
    using SavedVariable = std::optional<std::pair<uint32_t, uint32_t>>;
    [[gnu::noinline]] bool range_body_may_store(std::string_view variable, const ir::IR& body,
                                                bool variable_existed) const;
    [[gnu::noinline]] SavedVariable save_loop_variable(std::string_view variable);
    void restore_loop_variable(const SavedVariable& saved);
    [[gnu::noinline]] uint32_t add_range_stop_local();
    bool compile_range_loop(std::string_view variable, std::span<const ir::IR> range_args, int64_t step,
                            const ir::IR& body, const SavedVariable& saved_variable, Status& status);
    [[gnu::noinline]] Status compile_generic_loop(const ir::IR& target, std::optional<std::string_view> variable,
                                                  const ir::IR& iterable, const ir::IR& body,
                                                  const SavedVariable& saved_variable);
    [[gnu::noinline]] Status compile_loop_target(const ir::IR& target);
    [[gnu::noinline]] Status compile_break();
    [[gnu::noinline]] Status compile_continue();
    [[gnu::noinline]] Status compile_return(const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_raise(const std::vector<ir::IR>& args);

    // --- exceptions and region unwinding (construct_exceptions.inc) -------------------
    [[gnu::noinline]] Status compile_try(const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_handler(const ir::IR& handler, const ir::IR* finally_body,
                                             std::vector<uint32_t>& ends, bool& catch_all);
    [[gnu::noinline]] Status compile_type_tests(const ir::IR& types, bool& typed, uint32_t& next_handler);
    // Leaves the regions above `floor`, innermost first; for a return only finally parts count.
    Status unwind_regions(size_t floor, bool for_return);
    // A copy of the finally part of region `index`, compiled with that region and everything
    // inside it out of sight, so that an exit inside the finally part unwinds only outer ones.
    [[gnu::noinline]] Status compile_finally_copy(size_t index, const ir::IR& finally_body);

    // --- assignment (construct_assignment.inc) ----------------------------------------
    [[gnu::noinline]] Status compile_set_locals(const std::vector<ir::IR>& args, const ir::Kwargs& kwargs);
    bool needs_destructuring(const ir::IR& target) const;
    // `depth` counts the tuples around this one; the VM matches patterns only so deep.
    [[gnu::noinline]] Status destructuring_pattern(const ir::IR& tuple, typename Flavor::Pattern& out,
                                                   uint64_t depth);
    void patch_closures(std::string_view name);

    // --- calls and functions (construct_calls.inc) ------------------------------------
    [[gnu::noinline]] Status compile_call(const ir::IR& callee, std::span<const ir::IR> args, const ir::Kwargs& kwargs,
                                          bool tail);
    [[gnu::noinline]] Status compile_fn_def(const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_lambda(const std::vector<ir::IR>& args);
    Result<ParameterList<Flavor>, Error> parse_params(const ir::IR& node);
    Result<Word, Error> default_value(const ir::IR& node);
    // A nested function as a constant of this code. The walk recurses through here once per
    // nested body, so the big values (the parameter list, the finished code) live only in the
    // frames of the non-inlined steps before and after the body.
    [[gnu::noinline]] Status compile_function(std::string_view name, const ir::IR& params, const ir::IR& body,
                                              Word& out);
    [[gnu::noinline]] Status prepare_function(std::unique_ptr<ConstructCompiler>& child, std::string_view name,
                                              const ir::IR& params, const ir::IR& body);
    [[gnu::noinline]] Status finish_function(Word& out);
    void begin_function(FunctionBody<Flavor> spec);
    bool inside_try() const;

    // --- type definitions (construct_types.inc) ---------------------------------------
    [[gnu::noinline]] Status compile_struct(const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_trait(const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_enum(const std::vector<ir::IR>& args);
    [[gnu::noinline]] Status compile_union(const std::vector<ir::IR>& args);
    // The fields of a struct or trait as a tuple of (name, has-default) pairs; each default is
    // compiled, in field order, for the definition instruction to take off the stack.
    [[gnu::noinline]] Status compile_fields(const ir::IR& fields, bool trait, OwnedWords<Flavor>& out,
                                            uint64_t& defaults);
    // The (name, code or nil, static) triples of a methods operand, as a list.
    [[gnu::noinline]] Status compile_methods(const ir::IR& methods, OwnedWords<Flavor>& out);
    // Adds a finished descriptor (`parts` as a tuple) and emits `op` naming it.
    [[gnu::noinline]] Status emit_definition(OpCode op, OwnedWords<Flavor> parts, uint64_t defaults);
    [[gnu::noinline]] Status text_word(std::string_view text, OwnedWords<Flavor>& out);
    [[gnu::noinline]] Status names_word(std::span<const std::string_view> names, OwnedWords<Flavor>& out);
    [[gnu::noinline]] Status made_word(Result<Word, Error> made, OwnedWords<Flavor>& out);

    // --- match (construct_match.inc) --------------------------------------------------
    [[gnu::noinline]] Status compile_match(const std::vector<ir::IR>& args);
    // Enters the capture names of the cases' patterns as locals before anything is emitted.
    void register_capture_names(const std::vector<ir::IR>& cases);
    [[gnu::noinline]] Status compile_case(const ir::IR& pattern, const ir::IR& guard, const ir::IR& body,
                                          std::vector<uint32_t>& ends);
    // `depth` counts the records around this one, the case's own record being 1.
    [[gnu::noinline]] Status compile_pattern(const ir::IR& node, typename Flavor::Pattern& out, uint64_t depth);
    [[gnu::noinline]] Status unsupported_pattern();

    typename Flavor::Context context_;
    CompileSession* session_;
    typename Flavor::Pool constants_;
    OwnedWords<Flavor> defaults_;
    std::vector<typename Flavor::Pattern> patterns_;
    std::optional<Error> failure_;
    int32_t vararg_idx_ = -1;  // of the function being compiled
    BodyIr body_ir_;           // of the function being compiled
    // The default count of each type descriptor among the constants, for the depth analysis.
    std::unordered_map<uint32_t, uint64_t> descriptor_defaults_;
    const ir::IR* case_pattern_ = nullptr;  // the pattern of the match case being compiled
};

}  // namespace morvel::compiler
