// What the call instructions share: words taken off an operand stack that give their counts back
// unless handed on, the parameter defaults filled on the plain-call paths, and the start of a
// callee's frame with its call record.
#pragma once

#include "base/result.h"
#include "bytecode/code_object.h"
#include "exec/vm/bind_arguments.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/function_table.h"
#include "runtime/value_counts.h"
#include "runtime/vm_error.h"
#include "values/struct_registry.h"
#include "values/value.h"

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace morvel::vm {

// Words that left an operand stack. Each owns its count until it is handed on (set to nil here)
// or the holder goes, which gives the rest back.
class TakenWords {
public:
    explicit TakenWords(values::StructRegistry& registry) : registry_(registry) {}
    ~TakenWords() {
        for (values::Value word : words_) vm_value_discard(registry_, word);
    }
    TakenWords(const TakenWords&) = delete;
    TakenWords& operator=(const TakenWords&) = delete;

    // Moves the top `count` words of the stack here, deepest first.
    void take_top(ValueStack& stack, size_t count) {
        const size_t length = stack.size();
        words_.assign(stack.begin() + (length - count), stack.end());
        stack.truncate(length - count);
    }
    void take_one(values::Value word) { words_.push_back(word); }

    std::vector<values::Value>& words() { return words_; }
    std::span<const values::Value> view() const { return words_; }
    // Every word was handed on.
    void forget() { words_.clear(); }

private:
    std::vector<values::Value> words_;
    values::StructRegistry& registry_;
};

// RuntimeError "invalid function index {} (table has {} entries)".
VMError invalid_function_index(values::Value function, const values::FunctionTable& table);

// Defaults of the plain-call paths: with P positional parameters, D defaults and D' = min(D, P),
// the slots from max(given, P - D') to P - 1 take copies of the last D' defaults.
Result<void, VMError> fill_missing_defaults(const compiler::CodeObject& code, std::span<values::Value> locals,
                                            uint64_t given, values::StructRegistry& registry);

// Appends the call record for `callee` and makes it current, suspending `current`; the record
// is taken back when the frame stack is full (FrameOverflow).
Result<void, VMError> start_frame(VM& vm, FramePtr& current, FramePtr callee);

// The instance a struct method was called on and the type it was found in (none: the
// instance's own), from which the method frame's `super` is made.
struct MethodReceiver {
    values::Value receiver;  // borrowed
    std::optional<std::string_view> defining_type;
    // Without a defining type: the name under which the method sits in the receiver's table.
    std::string_view method_name = {};
};

// A pooled frame for `code` bound with bind_arguments (the words of `args` and of the keyword
// values are handed over), given `closure`, with `super` bound when a method receiver is given,
// and started.
Result<void, VMError> enter_code(VM& vm, FramePtr& current, compiler::CodeRef code, ClosureRef closure,
                                 TakenWords& args, std::span<const KeywordArgument> kwargs,
                                 const MethodReceiver* method_receiver = nullptr);

}  // namespace morvel::vm
