// Call, CallKw and TailCall. Function words (tag 7) are called straight from the VM's function
// table; every other callee is looked at through its Python object: a struct type makes an
// instance, a bound struct method calls its function with the receiver in front (and `super`
// bound for it), one that carries compiled code in `vm_code` runs in a frame without closure,
// anything else is called as Python.
#include "exec/vm/dispatch_calls.h"

#include "exec/vm/bound_methods.h"
#include "exec/vm/builtin_fast_calls.h"
#include "exec/vm/call_support.h"
#include "bytecode/operand_layout.h"
#include "exec/vm/dispatch_ops.h"
#include "exec/vm/keyed_builtins.h"
#include "exec/vm/nd_calls.h"
#include "exec/vm/plain_tail_call.h"
#include "exec/vm/python_calls.h"
#include "exec/vm/struct_instantiation.h"
#include "exec/vm/super_proxy_support.h"
#include "exec/vm/unbound_callee.h"
#include "python/deferred_decref.h"
#include "python/errors.h"
#include "python/ref.h"
#include "runtime/function_table.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace morvel::vm::ops {

namespace {

// Plain calls with at most this many arguments bind without a heap list.
constexpr uint32_t kFastPathArguments = 8;

// A local that no store reached, called: the NameError its read means, reported at that read,
// where the callee's own load can be found; nothing otherwise, and the call goes on to fail as a
// call of None.
[[gnu::cold]] std::optional<VMError> unbound_callee_error(VM& vm, const Frame& frame, uint64_t values_above) {
    if (!frame.code || frame.ip == 0) return std::nullopt;
    auto unbound = unbound_callee(*frame.code, frame.locals, frame.ip - 1, values_above);
    if (!unbound) return std::nullopt;
    VMError error = VMError::name_error(std::string(unbound->name));
    error.note_raise_point({frame.code->position(unbound->load_index), !vm.frames.empty()});
    return error;
}

// Kept out of the fast path: the callee word and its arguments leave the caller's stack.
[[gnu::cold]] [[gnu::noinline]] VMError missing_on_fast_path(VM& vm, Frame& caller, const compiler::CodeObject& code,
                                                            uint32_t count) {
    TakenWords dropped(vm.structs());
    dropped.take_top(caller.stack, uint64_t{count} + 1);
    return missing_argument(code, count);
}

// The plain call of a function word: the arguments move from the caller's stack into a pooled
// frame, surplus ones into the locals after the parameters while there are locals, and missing
// parameters take their defaults. No Python, no list. The callee word moves into the frame with
// its count, and the frame borrows the entry's code and closure.
Result<FramePtr, VMError> fast_frame(VM& vm, Frame& caller, const values::FunctionEntry& entry, uint32_t count) {
    if (count < entry.code->required_args()) [[unlikely]] {
        return err(missing_on_fast_path(vm, caller, *entry.code, count));
    }
    values::StructRegistry& registry = vm.structs();
    FramePtr callee(frame_take_on_top(vm.frame_pool, entry.code.get()));
    callee->code.borrow(entry.code.get());
    auto& locals = callee->locals;
    // Read after the placing, which may have moved the arena.
    values::Value* args = caller.stack.end() - count;
    // A surplus argument binds nothing: it goes now, not into a local the body binds later.
    const size_t kept = std::min<size_t>({count, entry.code->nargs(), locals.size()});
    std::copy_n(args, kept, locals.begin());
    for (size_t i = kept; i < count; ++i) vm_value_discard(registry, args[i]);
    callee->function = args[-1];
    caller.stack.truncate(caller.stack.size() - count - 1);
    callee->closure.borrow(entry.closure.get());
    if (!entry.code->defaults().empty()) {
        auto filled = fill_missing_defaults(*entry.code, locals, count, registry);
        if (!filled) {
            frame_release(vm.frame_pool, std::move(callee), registry);
            return err(std::move(filled).error());
        }
    }
    return callee;
}

// Runs a Python callable inside the instruction and pushes its result. A function of the
// program the callable called back stored into this VM's names (its callback machine held
// them), so when scope names changed meanwhile a module frame takes them as on the return of a
// direct call; `resync` also asks for the caller's locals to be refreshed from the host.
Result<void, VMError> call_python_and_push(VM& vm, Frame& frame, Host& host, PyObject* callable,
                                           std::span<const values::Value> args, PyObject* kwargs, bool resync) {
    const uint64_t stores_before = scope_store_count();
    auto result = call_python(host, callable, args, kwargs);
    if (!result) return err(std::move(result).error());
    frame.stack.push(*result);
    if (scope_store_count() == stores_before || !frame.code) return {};
    if (resync) MORVEL_TRY(resync_locals(vm, frame, host));
    if (vm.frames.empty()) return ops::refresh_outer_locals(vm, frame);
    return {};
}

// The keyword arguments of a keyword call, named by the tuple's items in order; each value
// handed into the list is set to nil among `values`. A name that is no str binds nothing (the
// value stays to be given back), but one that cannot be hashed fails as a dict key would.
Result<std::vector<KeywordArgument>, VMError> keyword_arguments(PyObject* names, TakenWords& values) {
    std::vector<KeywordArgument> keywords;
    std::vector<values::Value>& words = values.words();
    const size_t count = std::min<size_t>(words.size(), static_cast<size_t>(PyTuple_GET_SIZE(names)));
    keywords.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        PyObject* name = PyTuple_GET_ITEM(names, static_cast<Py_ssize_t>(i));
        if (!PyUnicode_Check(name)) {
            if (PyObject_Hash(name) == -1) return err(take_python_error());
            continue;
        }
        Py_ssize_t length = 0;
        const char* text = PyUnicode_AsUTF8AndSize(name, &length);
        if (text == nullptr) return err(take_python_error());
        keywords.push_back(KeywordArgument{std::string_view(text, static_cast<size_t>(length)), words[i]});
        words[i] = values::Value::nil();
    }
    return keywords;
}

// The dict a Python callee receives its keywords in; a repeated name keeps the last value.
Result<py::Ref, VMError> keyword_dict(PyObject* names, std::span<const values::Value> values) {
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return err(take_python_error());
    const size_t count = std::min<size_t>(values.size(), static_cast<size_t>(PyTuple_GET_SIZE(names)));
    for (size_t i = 0; i < count; ++i) {
        auto value = value_to_python(values[i]);
        if (!value) return err(std::move(value).error());
        if (PyDict_SetItem(dict.get(), PyTuple_GET_ITEM(names, static_cast<Py_ssize_t>(i)), value->get()) < 0)
            return err(take_python_error());
    }
    return dict;
}

// The *args list of a reused frame: the Python forms of the words, in one new handle.
Result<values::Value, VMError> vararg_list(std::span<const values::Value> surplus) {
    py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(surplus.size())));
    if (!list) return err(VMError::runtime_error(py::take_error_text()));
    for (size_t i = 0; i < surplus.size(); ++i) {
        auto item = value_to_python(surplus[i]);
        if (!item) return err(std::move(item).error());
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item->release());
    }
    return value_from_python(list.get());
}

// A callee after the bound-method step: the object the call runs, and for a bound method the
// receiver (moved in front of the arguments) that its frame's `super` is made for.
struct CallTarget {
    py::Ref object;
    std::optional<BoundCall> bound;
};

Result<CallTarget, VMError> call_target(VM& vm, py::Ref callee, TakenWords& args) {
    CallTarget target;
    auto bound = bound_method_call(vm, callee.get());
    if (!bound) return err(std::move(bound).error());
    if (!*bound) {
        target.object = std::move(callee);
        return target;
    }
    target.bound = std::move(*bound);
    std::vector<values::Value>& words = args.words();
    words.insert(words.begin(), target.bound->receiver);
    target.object = std::move(target.bound->function);
    return target;
}

// Made where the target stays put: the defining type is a view into it.
std::optional<MethodReceiver> receiver_of(const CallTarget& target) {
    if (!target.bound) return std::nullopt;
    std::optional<std::string_view> defining;
    if (target.bound->defining_type) defining = *target.bound->defining_type;
    return MethodReceiver{target.bound->receiver, defining};
}

const MethodReceiver* pointer_to(const std::optional<MethodReceiver>& receiver) {
    return receiver ? &*receiver : nullptr;
}

// What a frame reused by a tail call gives back besides its locals: its stack, saved block
// copies and pending pattern bindings, the first failure kept in `fault`. The call record still
// names the code the frame leaves, so that code is kept.
void release_reused_activation(VM& vm, Frame& frame, Result<void, VMError>& fault) {
    values::StructRegistry& registry = vm.structs();
    auto keep_first = [&fault](Result<void, VMError> step) {
        if (!step && fault.ok()) fault = std::move(step);
    };
    retire_frame_code(vm, frame);
    frame.ip = 0;
    for (values::Value v : frame.stack) keep_first(vm_value_release(registry, v));
    frame.stack.clear();
    for (values::Value v : frame.saved_words) keep_first(vm_value_release(registry, v));
    frame.saved_words.clear();
    frame.block_stack.clear();
    if (frame.match_bindings) {
        for (const MatchBinding& binding : *frame.match_bindings) keep_first(vm_value_release(registry, binding.value));
        frame.match_bindings.reset();
    }
}

// TailCall's frame reuse: the running activation gives back what it holds and becomes one of
// `code`, with the arguments bound as a plain call binds them. Its handlers, caught exceptions
// and discard flag stay.
Result<void, VMError> reuse_frame(VM& vm, Frame& frame, compiler::CodeRef code, ClosureRef closure, TakenWords& args,
                                  const MethodReceiver* method_receiver) {
    values::StructRegistry& registry = vm.structs();
    Result<void, VMError> fault;
    auto keep_first = [&fault](Result<void, VMError> step) {
        if (!step && fault.ok()) fault = std::move(step);
    };
    // Checked before the running activation is given up, so the error reads as the call's.
    if (args.words().size() < code->required_args()) return err(missing_argument(*code, args.words().size()));
    for (values::Value v : frame.locals) keep_first(vm_value_release(registry, v));
    // The frame's call record still names the code it leaves.
    release_reused_activation(vm, frame, fault);
    const uint64_t nlocals = code->nlocals();
    frame_reset_locals(vm.frame_pool, frame, *code);
    auto& locals = frame.locals;

    std::vector<values::Value>& words = args.words();
    const uint64_t count = words.size();
    const int32_t vararg = code->vararg_idx();
    if (vararg < 0) {
        // Surplus arguments stay in `args`, which gives them back.
        const size_t kept = std::min<uint64_t>({count, code->nargs(), nlocals});
        for (size_t i = 0; i < kept; ++i) locals[i] = std::exchange(words[i], values::Value::nil());
    } else {
        const uint64_t slot = static_cast<uint64_t>(vararg);
        if (slot >= nlocals) {
            return err(VMError::internal_fault("*args slot " + std::to_string(slot) + " outside " +
                                              std::to_string(nlocals) + " locals"));
        }
        const size_t fixed = std::min<uint64_t>(slot, count);
        for (size_t i = 0; i < fixed; ++i) locals[i] = std::exchange(words[i], values::Value::nil());
        auto list = vararg_list(std::span<const values::Value>(words).subspan(fixed));
        if (!list) return err(std::move(list).error());
        locals[slot] = *list;
    }
    keep_first(fill_missing_defaults(*code, locals, count, registry));

    frame.closure = std::move(closure);
    if (frame.super_proxy != nullptr) py::decref_or_defer(std::exchange(frame.super_proxy, nullptr));
    frame.code = std::move(code);
    vm_value_discard(registry, std::exchange(frame.function, values::Value::nil()));
    if (method_receiver != nullptr) {
        keep_first(prepare_super_proxy(vm, method_receiver->receiver, method_receiver->defining_type, frame,
                                       method_receiver->method_name));
    }
    return fault;
}

}  // namespace

bool plain_method_call(VM& vm, FramePtr& current, const compiler::CodeObject& code, ClosureScope* closure,
                       uint32_t count) {
    if (vm.frames.size() >= vm.frame_depth_limit) [[unlikely]] return false;
    Frame& caller = *current;
    FrameArena& arena = vm.frame_pool.arena;
    // The arguments can stay where they lie only on top of the arena.
    if (arena.top() != &caller) [[unlikely]] return false;
    values::Value* args = caller.stack.end() - count;
    // The receiver and arguments become the first locals where they lie, with their counts.
    args = arena.reserve_from(args, code.nlocals() + frame_stack_room(code));
    caller.stack.top_ref() = args;
    Frame* callee = frame_take_placed(vm.frame_pool, args, code.nlocals(), count);
    callee->marks.caller_waits = true;
    callee->code.borrow(&code);
    callee->closure.borrow(closure);
    vm.call_stack.push_back(CallStackEntry{CodeName(&code), vm.position});
    vm.frames.push_back(std::move(current));
    current.reset(callee);
    return true;
}

Result<bool, VMError> plain_tail_call(VM& vm, Frame& frame, uint32_t arg) {
    values::Value* args = frame.stack.end() - arg;
    const values::Value word = args[-1];
    values::FunctionEntry* entry = vm.functions().find(word);
    if (entry == nullptr) [[unlikely]] return false;
    const compiler::CodeObject* code = entry->code.get();
    const uint64_t nlocals = code->nlocals();
    if (code->vararg_idx() >= 0 || arg != code->nargs() || arg > nlocals || !frame.handler_stack.empty()) return false;
    if (frame.arena == nullptr || frame.arena->top() != &frame) [[unlikely]] return false;
    values::StructRegistry& registry = vm.structs();
    Result<void, VMError> fault;
    // The loop wrote the pending records: the newest names what this frame's record names,
    // for its plain return to find.
    keep_tail_record(vm, frame, code);
    // The inline reuse's steps (plain_tail_call.h), with what only this road meets between
    // them: the words below the callee word, the block copies and the pattern bindings go after
    // the locals, in the order the general reuse gives them back; the arguments and the callee
    // word leave the stack first, keeping their counts.
    release_reused_locals(frame, registry, fault);
    frame.stack.top_ref() = args - 1;
    release_reused_activation(vm, frame, fault);
    if (frame.super_proxy != nullptr) py::decref_or_defer(std::exchange(frame.super_proxy, nullptr));
    enter_reused_frame(frame, registry, *entry, args, arg, word, fault);
    if (!fault) return err(std::move(fault).error());
    return true;
}

Result<bool, VMError> call(VM& vm, FramePtr& current, Host& host, uint32_t arg) {
    Frame& frame = *current;
    values::StructRegistry& registry = vm.structs();
    if (frame.stack.size() < uint64_t{arg} + 1) return err(VMError::stack_underflow());
    const values::Value callee = frame.stack[frame.stack.size() - arg - 1];

    if (callee.is_function()) {
        values::FunctionEntry* entry = vm.functions().find(callee);
        if (entry == nullptr) {
            TakenWords dropped(registry);
            dropped.take_top(frame.stack, uint64_t{arg} + 1);
            return err(invalid_function_index(callee, vm.functions()));
        }
        if (arg <= kFastPathArguments && entry->code->vararg_idx() < 0) {
            auto made = fast_frame(vm, frame, *entry, arg);
            if (!made) return err(std::move(made).error());
            MORVEL_TRY(start_frame(vm, current, std::move(*made)));
            return true;
        }
        TakenWords args(registry);
        args.take_top(frame.stack, arg);
        frame.stack.truncate(frame.stack.size() - 1);
        MORVEL_TRY(enter_code(vm, current, entry->code, entry->closure, args, {}));
        return true;
    }

    if (callee.is_unbound()) [[unlikely]] {
        if (auto unbound = unbound_callee_error(vm, frame, arg)) {
            TakenWords dropped(registry);
            dropped.take_top(frame.stack, uint64_t{arg} + 1);
            return err(std::move(*unbound));
        }
    }
    // `len` of an exact str, list, tuple or dict needs no Python call.
    if (call_builtin_fast(vm, frame, arg)) return false;
    TakenWords args(registry);
    args.take_top(frame.stack, arg);
    TakenWords callee_word(registry);
    callee_word.take_one(frame.stack.pop_or_nil());
    auto object = value_to_python(callee);
    if (!object) return err(std::move(object).error());
    auto recur = nd_recur_call(vm, current, object->get(), args);
    if (!recur) return err(std::move(recur).error());
    if (*recur) return **recur;
    if (auto type_index = struct_type_index_of(vm, object->get())) {
        return instantiate_struct(vm, current, *type_index, args);
    }
    auto target = call_target(vm, std::move(*object), args);
    if (!target) return err(std::move(target).error());
    auto carried = vm_code_of(target->object.get(), registry);
    if (!carried) return err(std::move(carried).error());
    if (*carried) {
        const auto method_receiver = receiver_of(*target);
        MORVEL_TRY(enter_code(vm, current, std::move((*carried)->code), std::move((*carried)->closure), args, {},
                              pointer_to(method_receiver)));
        return true;
    }
    MORVEL_TRY(call_python_and_push(vm, frame, host, target->object.get(), args.view(), nullptr, true));
    return false;
}

Result<bool, VMError> call_kw(VM& vm, FramePtr& current, Host& host, uint32_t arg) {
    Frame& frame = *current;
    // sorted/min/max with a key function of the program compute the keys on this VM; a module
    // frame takes what the keys stored as on the return of a direct call.
    const uint64_t stores_before = scope_store_count();
    if (auto served = call_keyed_builtin(vm, host, frame, arg)) {
        if (!*served) return err(std::move(*served).error());
        if (vm.frames.empty() && scope_store_count() != stores_before && frame.code)
            MORVEL_TRY(ops::refresh_outer_locals(vm, frame));
        return false;
    }
    values::StructRegistry& registry = vm.structs();
    TakenWords names_word(registry);
    names_word.take_one(frame.stack.pop_or_nil());
    auto names = value_to_python(names_word.view()[0]);
    if (!names) return err(std::move(names).error());
    if (!PyTuple_Check(names->get())) return err(VMError::type_error("expected tuple for kw_names"));

    const compiler::KeywordCallOperand counts = compiler::decode_keyword_call(arg);
    const uint64_t positional_count = counts.positional;
    const uint64_t keyword_count = counts.keywords;
    if (frame.stack.size() < positional_count + keyword_count + 1) return err(VMError::stack_underflow());
    TakenWords keyword_values(registry);
    keyword_values.take_top(frame.stack, keyword_count);
    TakenWords positional(registry);
    positional.take_top(frame.stack, positional_count);
    const values::Value callee = frame.stack.pop_or_nil();
    TakenWords callee_word(registry);
    callee_word.take_one(callee);
    if (callee.is_unbound()) [[unlikely]] {
        if (auto unbound = unbound_callee_error(vm, frame, positional_count + keyword_count + 1)) return err(std::move(*unbound));
    }

    // A function word binds its keywords by name straight away; through its Python form it would
    // reach the same binding after a round trip of every value.
    if (callee.is_function()) {
        values::FunctionEntry* entry = vm.functions().find(callee);
        if (entry == nullptr) return err(invalid_function_index(callee, vm.functions()));
        auto keywords = keyword_arguments(names->get(), keyword_values);
        if (!keywords) return err(std::move(keywords).error());
        MORVEL_TRY(enter_code(vm, current, entry->code, entry->closure, positional, *keywords));
        return true;
    }

    auto object = value_to_python(callee);
    if (!object) return err(std::move(object).error());
    if (auto type_index = struct_type_index_of(vm, object->get())) {
        return instantiate_struct_with_keywords(vm, current, *type_index, positional, keyword_values, names->get());
    }
    auto target = call_target(vm, std::move(*object), positional);
    if (!target) return err(std::move(target).error());
    auto dict = keyword_dict(names->get(), keyword_values.view());
    if (!dict) return err(std::move(dict).error());
    auto carried = vm_code_of(target->object.get(), registry);
    if (!carried) return err(std::move(carried).error());
    if (*carried) {
        auto keywords = keyword_arguments(names->get(), keyword_values);
        if (!keywords) return err(std::move(keywords).error());
        const auto method_receiver = receiver_of(*target);
        MORVEL_TRY(enter_code(vm, current, std::move((*carried)->code), std::move((*carried)->closure), positional,
                              *keywords, pointer_to(method_receiver)));
        return true;
    }
    MORVEL_TRY(call_python_and_push(vm, frame, host, target->object.get(), positional.view(), dict->get(), false));
    return false;
}

Result<bool, VMError> tail_call(VM& vm, FramePtr& current, Host& host, uint32_t arg) {
    Frame& frame = *current;
    values::StructRegistry& registry = vm.structs();
    if (frame.stack.size() < arg) return err(VMError::stack_underflow());
    TakenWords args(registry);
    args.take_top(frame.stack, arg);
    const values::Value callee = frame.stack.pop_or_nil();
    TakenWords callee_word(registry);
    callee_word.take_one(callee);
    if (callee.is_unbound()) [[unlikely]] {
        if (auto unbound = unbound_callee_error(vm, frame, arg)) return err(std::move(*unbound));
    }

    compiler::CodeRef code;
    ClosureRef closure;
    std::optional<CallTarget> target;
    if (callee.is_function()) {
        values::FunctionEntry* entry = vm.functions().find(callee);
        if (entry == nullptr) return err(invalid_function_index(callee, vm.functions()));
        code = entry->code;
        closure = entry->closure;
    } else {
        auto object = value_to_python(callee);
        if (!object) return err(std::move(object).error());
        // A recursion handle's call runs inline above this frame, as in a plain call, so its
        // pending record finds the frame it returns to.
        auto recur = nd_recur_call(vm, current, object->get(), args);
        if (!recur) return err(std::move(recur).error());
        if (*recur) return **recur;
        // An instance's init runs above the current frame, as in a plain call.
        if (auto type_index = struct_type_index_of(vm, object->get())) {
            return instantiate_struct(vm, current, *type_index, args);
        }
        auto found = call_target(vm, std::move(*object), args);
        if (!found) return err(std::move(found).error());
        target = std::move(*found);
        auto carried = vm_code_of(target->object.get(), registry);
        if (!carried) return err(std::move(carried).error());
        if (!*carried) {
            MORVEL_TRY(call_python_and_push(vm, frame, host, target->object.get(), args.view(), nullptr, false));
            return false;
        }
        code = std::move((*carried)->code);
        closure = std::move((*carried)->closure);
    }
    const std::optional<MethodReceiver> receiver = target ? receiver_of(*target) : std::nullopt;
    const MethodReceiver* method_receiver = pointer_to(receiver);
    // Reusing a frame whose try handlers are still set would send their targets into the new
    // code and skip the finally parts: such a call suspends the frame like a plain call.
    if (!frame.handler_stack.empty()) {
        MORVEL_TRY(enter_code(vm, current, std::move(code), std::move(closure), args, {}, method_receiver));
        return true;
    }
    MORVEL_TRY(reuse_frame(vm, frame, std::move(code), std::move(closure), args, method_receiver));
    return true;
}

}  // namespace morvel::vm::ops
