/*
 * Matches the word on top of the stack against the code's patterns and writes the captured values
 * into the frame's locals. This takes two steps: a match handler pops the subject and parks its
 * bindings in frame.match_bindings, then bind_match copies them into their slots. A failed match
 * parks nothing, so a bind after it has no effect. The parked list holds counts of its own until
 * the next match replaces it. The remaining functions build the error for the caller to raise.
 */
#include "exec/vm/dispatch_patterns.h"

#include "exec/vm/pattern_matching.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"

#include <Python.h>

#include <string>
#include <utility>

namespace morvel::vm::ops {

using values::Value;

namespace {

PatternTables tables_of(VM& vm) { return PatternTables{vm.structs(), vm.symbols}; }

// Replaces the frame's pending bindings, giving back the counts of the old ones.
void set_pending(VM& vm, Frame& frame, std::optional<MatchBindingList> bindings) {
    // The old list's counts go back before the assignment below drops it.
    if (frame.match_bindings) release_bindings(vm.structs(), *frame.match_bindings);
    frame.match_bindings = std::move(bindings);
    // Set even when the new value is empty.
    frame.marks.needs_full_return = true;
}

// The text of a str constant; empty for any other constant. A str without a UTF-8 form gives
// the Python error instead.
Result<std::string, VMError> constant_text(Value constant) {
    auto object = value_to_python(constant);
    if (!object || !PyUnicode_Check(object->get())) return std::string();
    Py_ssize_t length = 0;
    const char* text = PyUnicode_AsUTF8AndSize(object->get(), &length);
    if (text == nullptr) return err(take_python_error());
    // Built from the length, so a NUL inside the text does not cut it short.
    return std::string(text, static_cast<size_t>(length));
}

}  // namespace

Result<void, VMError> match_pattern_vm(VM& vm, Frame& frame, uint32_t arg) {
    Value subject = frame.stack.pop_or_nil();
    auto patterns = frame.code->patterns();
    // A missing pattern matches nothing.
    auto outcome = arg < patterns.size() ? match_pattern(patterns[arg], subject, tables_of(vm))
                                         : Result<std::optional<MatchBindingList>, VMError>(std::nullopt);
    auto released = vm_value_release(vm.structs(), subject);
    // An error leaves here before set_pending, so bindings from an earlier match stay parked.
    if (!outcome) return err(std::move(outcome).error());
    const bool matched = outcome->has_value();
    set_pending(vm, frame, std::move(*outcome));
    // A miss pushes nil, not false.
    frame.stack.push(matched ? Value::boolean(true) : Value::nil());
    return released;
}

Result<void, VMError> match_assign_pattern_vm(VM& vm, Frame& frame, uint32_t arg) {
    Value subject = frame.stack.pop_or_nil();
    auto patterns = frame.code->patterns();
    // A bad index is an error here, while match_pattern_vm takes it as a miss.
    if (arg >= patterns.size()) {
        vm_value_discard(vm.structs(), subject);
        return err(VMError::runtime_error("Invalid assignment pattern index"));
    }
    auto outcome = match_assign_pattern(patterns[arg], subject, tables_of(vm));
    auto released = vm_value_release(vm.structs(), subject);
    if (!outcome) return err(std::move(outcome).error());
    set_pending(vm, frame, std::move(*outcome));
    frame.stack.push(Value::boolean(true));
    return released;
}

Result<void, VMError> bind_match(VM& vm, Frame& frame) {
    // With nothing parked, the stack is left alone too.
    if (!frame.match_bindings) return {};
    values::StructRegistry& registry = vm.structs();
    if (!frame.stack.empty()) MORVEL_TRY(vm_value_release(registry, frame.stack.pop_or_nil()));
    for (const MatchBinding& binding : *frame.match_bindings) {
        // Slots beyond the locals are skipped: the pattern came from outside the compilers.
        if (binding.slot >= frame.locals.size()) continue;
        // The list stays parked and keeps its count, so the local needs one of its own.
        MORVEL_TRY(vm_value_retain(registry, binding.value));
        Value& local = frame.locals[binding.slot];
        // The slot gets the new word before the old one is released, so a failing release still
        // leaves the slot valid.
        MORVEL_TRY(vm_value_release(registry, std::exchange(local, binding.value)));
    }
    return {};
}

VMError match_fail(const Frame& frame, uint32_t arg) {
    auto constants = frame.code->constants();
    // With 4 constants, index 4 is the first one refused and gives "MatchFail names constant 4 of
    // 4".
    if (arg >= constants.size())
        return VMError::internal_fault("MatchFail names constant " + std::to_string(arg) + " of " +
                                      std::to_string(constants.size()));
    // A constant that is not a str gives a RuntimeError with an empty message.
    auto text = constant_text(constants[arg]);
    if (!text) return std::move(text).error();
    return VMError::runtime_error(std::move(*text));
}

VMError legacy_match_pattern() { return VMError::runtime_error("legacy MatchPattern is no longer emitted"); }

}  // namespace morvel::vm::ops
