// Calls of a function word that give fewer arguments than its parameters, the rest filled from
// the code's defaults, and keyword calls whose names the site has matched to parameters before:
// both start the callee's frame where its arguments lie, as the plain call does
// (plain_calls.h), with no list, map or string made. Whatever they do not cover (too few
// arguments, *args, a keyword naming no parameter past the positional ones or named twice, a
// default whose count cannot be taken, an unbound argument) is left untouched for the general
// call, which decides with its errors.
#pragma once

#include "bytecode/code_object.h"
#include "bytecode/keyword_call_answer.h"
#include "bytecode/operand_layout.h"
#include "exec/vm/plain_calls.h"

#include <cstdint>

namespace morvel::vm::ops {

// Takes a count of each default the parameters of `fill` (bit s: parameter s) take; false,
// with the counts taken given back, when one cannot be taken.
MORVEL_ALWAYS_INLINE bool retain_defaults(values::StructRegistry& registry, const compiler::CodeObject& code,
                                          uint64_t fill) {
    const values::Value* defaults = code.defaults().data();
    const uint64_t first = code.required_args();
    for (uint64_t left = fill; left != 0; left &= left - 1) {
        const values::Value word = defaults[__builtin_ctzll(left) - first];
        if (word.is_counted() && !vm_value_retain(registry, word).ok()) [[unlikely]] {
            for (uint64_t back = fill & ~left; back != 0; back &= back - 1)
                vm_value_discard(registry, defaults[__builtin_ctzll(back) - first]);
            return false;
        }
    }
    return true;
}

// Writes the defaults of the parameters of `fill` into `locals`, their counts taken.
MORVEL_ALWAYS_INLINE void place_defaults(const compiler::CodeObject& code, values::Value* locals, uint64_t fill) {
    const values::Value* defaults = code.defaults().data();
    const uint64_t first = code.required_args();
    for (; fill != 0; fill &= fill - 1) {
        const unsigned slot = static_cast<unsigned>(__builtin_ctzll(fill));
        locals[slot] = defaults[slot - first];
    }
}

// The parameters from `given` to the last, as bits.
MORVEL_ALWAYS_INLINE uint64_t parameters_from(uint64_t given, uint64_t nargs) {
    const uint64_t below_end = nargs >= 64 ? ~uint64_t{0} : (uint64_t{1} << nargs) - 1;
    const uint64_t below_given = given >= 64 ? ~uint64_t{0} : (uint64_t{1} << given) - 1;
    return below_end & ~below_given;
}

// Call with `arg` arguments ending at `sp` on `caller`, the callee word `word` right below them,
// whose code takes them once its last parameters take their defaults (fills_defaults_after):
// the frame starts as enter_plain_call starts it, the defaults written into those parameters
// with their counts, as the general call fills them. Null when nothing was done.
MORVEL_ALWAYS_INLINE Frame* enter_defaulted_call(VM& vm, Frame& caller,
                                                 values::StructRegistry& registry, values::Value* sp,
                                                 values::Value word, uint32_t arg) {
    values::FunctionTable& table = vm.functions();
    if (table.live_slot(word) == nullptr) [[unlikely]] return nullptr;
    const values::FunctionEntry& entry = table.entries[word.index()];
    const compiler::CodeObject& code = *entry.code;
    if (!code.fills_defaults_after(arg)) return nullptr;
    if (!plain_call_fits(vm, caller)) [[unlikely]] return nullptr;
    const uint64_t fill = parameters_from(arg, code.nargs());
    if (!retain_defaults(registry, code, fill)) [[unlikely]] return nullptr;
    values::Value* args = plain_call_room(vm, entry, sp - arg);
    Frame* callee = start_plain_frame(vm, caller, entry, word, args - 1, args, arg);
    place_defaults(code, args, fill);
    return callee;
}

// A ScopeCall group's call of the function word `word` (its name proved, the group's room
// there) whose arguments are the locals its members from `first` to `call` load, one member
// each, and whose code takes them once its last parameters take their defaults: the locals'
// counts taken, they are written where the callee's locals start (the caller's stack top
// `sp`) and the frame starts as enter_loaded_call starts it, holding the word's mark, the
// defaults written after them. Null, with nothing changed, otherwise.
MORVEL_ALWAYS_INLINE Frame* enter_filled_group_call(VM& vm, Frame& caller,
                                                    values::StructRegistry& registry, values::Value word,
                                                    const compiler::Instruction* first,
                                                    const compiler::Instruction* call, values::Value* sp) {
    constexpr uint32_t kMostArguments = 8;
    const uint32_t arg = call->arg;
    if (!word.has_tag(values::Tag::Function) || arg > kMostArguments || call - first != arg) return nullptr;
    values::FunctionTable& table = vm.functions();
    if (table.live_slot(word) == nullptr) [[unlikely]] return nullptr;
    const values::FunctionEntry& entry = table.entries[word.index()];
    const compiler::CodeObject& code = *entry.code;
    if (!code.fills_defaults_after(arg) || !plain_call_fits(vm, caller)) return nullptr;
    const uint64_t fill = parameters_from(arg, code.nargs());
    // Every count taken before the room, which may move the arena: nothing fails after it.
    values::Value taken[kMostArguments];
    for (uint32_t k = 0; k < arg; ++k) {
        const values::Value local = first[k].arg < caller.locals.size() ? caller.locals[first[k].arg]
                                                                          : values::Value::unbound();
        if (first[k].op != compiler::OpCode::LoadLocal || first[k].arg >= caller.locals.size() ||
            (local.is_counted() && !vm_value_retain(registry, local).ok())) [[unlikely]] {
            for (uint32_t back = 0; back < k; ++back) vm_value_discard(registry, taken[back]);
            return nullptr;
        }
        taken[k] = local;
    }
    if (!retain_defaults(registry, code, fill)) [[unlikely]] {
        for (uint32_t back = 0; back < arg; ++back) vm_value_discard(registry, taken[back]);
        return nullptr;
    }
    values::Value* args = plain_call_room(vm, entry, sp);
    for (uint32_t k = 0; k < arg; ++k) args[k] = taken[k];
    Frame* callee = enter_loaded_call(vm, caller, entry, args, arg);
    place_defaults(code, args, fill);
    return callee;
}

// Learns how the names tuple `names` of a keyword call with `positional` arguments binds into
// `code` and keeps it in `answer`: each keyword's parameter, and those left to their defaults,
// or kDeclined for a call the general road binds. Out of line: it reads the names.
void learn_keyword_call(compiler::KeywordCallAnswer& answer, values::Value names, const compiler::CodeObject& code,
                        uint32_t positional, uint32_t keywords);

// A keyword call of the function word right below `args`, where its `positional` arguments
// start, then its `keywords` values, the site's names tuple `names` the constant `answer` is
// kept for, and, when `names_on_stack`, that tuple with a count: when the word names a live
// entry whose code the answer binds the keywords into (each a parameter past the positional
// ones, the parameters left out having defaults), the positional arguments stay where they lie
// as the first locals, each keyword value moves into its parameter, the defaults fill the rest
// with their counts, the tuple's count goes back, and the frame starts as enter_plain_call
// starts it. Null when nothing was done.
template <bool names_on_stack>
MORVEL_ALWAYS_INLINE Frame* start_keyword_call(VM& vm, Frame& caller,
                                               values::StructRegistry& registry,
                                               compiler::KeywordCallAnswer& answer, values::Value names,
                                               values::Value* args, uint32_t positional, uint32_t keywords) {
    using compiler::KeywordCallAnswer;
    const values::Value word = args[-1];
    values::FunctionTable& table = vm.functions();
    if (!word.has_tag(values::Tag::Function) || table.live_slot(word) == nullptr) [[unlikely]] return nullptr;
    const values::FunctionEntry& entry = table.entries[word.index()];
    const compiler::CodeObject& code = *entry.code;
    uint64_t slots;
    uint64_t fill;
    if (!answer.proved(code.serial(), positional, slots, fill)) [[unlikely]] {
        learn_keyword_call(answer, names, code, positional, keywords);
        if (!answer.proved(code.serial(), positional, slots, fill)) return nullptr;
    }
    if (slots == KeywordCallAnswer::kDeclined) return nullptr;
    if (!plain_call_fits(vm, caller)) [[unlikely]] return nullptr;
    // An unbound word given for a parameter with a default takes the default on the general
    // road: that road decides.
    for (uint32_t i = code.required_args(); i < positional; ++i)
        if (args[i].is_unfilled()) [[unlikely]] return nullptr;
    for (uint32_t j = 0; j < keywords; ++j)
        if (args[positional + j].is_unfilled()) [[unlikely]] return nullptr;
    if (!retain_defaults(registry, code, fill)) [[unlikely]] return nullptr;
    args = plain_call_room(vm, entry, args);
    values::Value taken[KeywordCallAnswer::kMostKeywords];
    for (uint32_t j = 0; j < keywords; ++j) taken[j] = args[positional + j];
    // A constant's tuple: the code still holds it.
    if constexpr (names_on_stack) vm_value_discard(registry, args[positional + keywords]);
    Frame* callee = start_plain_frame(vm, caller, entry, word, args - 1, args, positional);
    for (uint32_t j = 0; j < keywords; ++j) args[(slots >> (8 * j)) & 0xFF] = taken[j];
    place_defaults(code, args, fill);
    return callee;
}

// CallKw with `arg` (its positional and keyword counts) on `caller`, whose code is
// `caller_code`, the names tuple on top at `sp`, loaded by `names_load`: start_keyword_call
// when that load is of the constant whose answer the code keeps.
MORVEL_ALWAYS_INLINE Frame* enter_keyword_call(VM& vm, Frame& caller,
                                               values::StructRegistry& registry,
                                               const compiler::CodeObject& caller_code,
                                               const compiler::Instruction& names_load, values::Value* sp,
                                               uint32_t arg) {
    const compiler::KeywordCallOperand counts = compiler::decode_keyword_call(arg);
    if (counts.keywords > compiler::KeywordCallAnswer::kMostKeywords ||
        names_load.op != compiler::OpCode::LoadConst)
        return nullptr;
    compiler::KeywordCallAnswer* answer = caller_code.keyword_call_answer(names_load.arg);
    if (answer == nullptr) return nullptr;
    const values::Value names = sp[-1];
    // The constant itself, not a word that looks like it: the answer is the constant's.
    if (names.bits != caller_code.constants()[names_load.arg].bits) [[unlikely]] return nullptr;
    return start_keyword_call<true>(vm, caller, registry, *answer, names,
                                    sp - 1 - counts.keywords - counts.positional, counts.positional, counts.keywords);
}

// The NamesCallKw group: the CallKw `arg` of the names tuple constants()[names_index] of
// `caller_code`, its values on top at `sp`, the tuple not loaded: start_keyword_call.
MORVEL_ALWAYS_INLINE Frame* enter_named_keyword_call(VM& vm, Frame& caller,
                                                     values::StructRegistry& registry,
                                                     const compiler::CodeObject& caller_code, uint32_t names_index,
                                                     values::Value* sp, uint32_t arg) {
    const compiler::KeywordCallOperand counts = compiler::decode_keyword_call(arg);
    if (counts.keywords > compiler::KeywordCallAnswer::kMostKeywords) return nullptr;
    compiler::KeywordCallAnswer* answer = caller_code.keyword_call_answer(names_index);
    if (answer == nullptr) [[unlikely]] return nullptr;
    return start_keyword_call<false>(vm, caller, registry, *answer, caller_code.constants()[names_index],
                                     sp - counts.keywords - counts.positional, counts.positional, counts.keywords);
}

}  // namespace morvel::vm::ops
