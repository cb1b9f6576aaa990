// MakeFunction and PatchClosure: function words made from nested code with the locals they
// capture, and bindings added to a function's closure afterwards.
#include "exec/vm/dispatch_calls.h"

#include "bytecode/code_hash.h"
#include "exec/vm/call_support.h"
#include "exec/vm/python_calls.h"
#include "runtime/function_table.h"
#include "runtime/native_closure_scope.h"
#include "runtime/python_values.h"
#include "runtime/sibling_group.h"
#include "runtime/value_counts.h"
#include "values/object_table.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace morvel::vm::ops {

Result<void, VMError> make_function(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    values::StructRegistry& registry = vm.structs();
    const values::Value word = frame.stack.pop_or_nil();
    // The popped word's count goes back once the instruction is over, whatever happens (a
    // TakenWords would allocate for the one word).
    struct PoppedWord {
        values::StructRegistry& registry;
        values::Value word;
        ~PoppedWord() { vm_value_discard(registry, word); }
    } popped{registry, word};
    // The site's last code object is read once: the same object holds the same code.
    CaptureSlotList* slots = frame.code ? &vm.capture_slots.of(*frame.code) : nullptr;
    CapturedShape* shape = nullptr;
    if (slots != nullptr && word.is_py_object()) {
        if (auto borrowed = values::object_table().borrow(word.index())) {
            shape = slots->shape_made_from(*borrowed);
            // The object still holds that code (nothing re-initialised it).
            if (shape != nullptr && compiler::nested_code_in(*borrowed) != shape->code.get()) shape = nullptr;
        }
    }
    ClosureRef parent = host.globals_ref(frame.closure);
    PyObject* context = host.context();
    // The last function of this site, released since, is taken back whole when it fits: its
    // code, code object and context are this function's, and its record is refilled or emptied.
    values::FunctionEntry* reused =
        shape != nullptr ? vm.functions().spare_entry_for(shape->object.get(), context, parent.get(),
                                                          vm.struct_registry.get())
                         : nullptr;
    if (reused != nullptr && reused->code.get() != shape->code.get()) reused = nullptr;
    py::Ref object;
    compiler::CodeRef code;
    std::shared_ptr<NativeClosureScope> taken;
    if (reused == nullptr) {
        if (shape != nullptr) {
            object = py::Ref::borrow(shape->object.get());
            code = shape->code;
        } else {
            auto converted = value_to_python(word);
            if (!converted) return err(std::move(converted).error());
            auto found = expect_code_object(word, converted->get());
            if (!found) return err(std::move(found).error());
            object = std::move(*converted);
            code = std::move(*found);
            if (slots != nullptr) shape = &slots->remember_shape(object.get(), code);
        }
        if (vm.functions().full()) return err(VMError::internal_fault("the function table is full"));
        taken = vm.functions().take_spare_closure_unemptied(parent.get(), vm.struct_registry.get());
    }
    NativeClosureScope* closure = reused != nullptr ? reused->closure.get() : taken.get();
    // A record written into is no spare any more: if the captures fail half way it goes as a
    // released entry's record goes.
    struct SpareInUse {
        values::FunctionTable& table;
        bool armed;
        ~SpareInUse() {
            if (armed) table.drop_spare();
        }
    } spare_in_use{vm.functions(), reused != nullptr};
    // A reused record whose map still has the version this site's last closure had holds
    // exactly the names of that closure, in order: the same captures overwrite its words.
    bool refill = false;
    if (closure != nullptr) {
        refill = frame.code && shape->version != 0 && closure->captured().version() == shape->version;
        if (!refill) closure->empty_for_reuse();
    } else {
        taken = std::make_shared<NativeClosureScope>(std::move(parent), vm.struct_registry);
        closure = taken.get();
    }
    // A module frame's locals mirror the VM name map, so the names it holds are read from the
    // scope at call time, not frozen here. A function frame's set locals are its own (a store to
    // an enclosing name goes to the scope and leaves the slot unset): they are captured even when
    // a module variable has the same name.
    if (frame.code) {
        CaptureSlotList& slot_list = *slots;
        CapturedNames names;
        bool captured_struct = false;
        // The name map's answers of the site's last function hold while the map keeps its names.
        if (!frame.closure && slot_list.names_version != vm.vm_globals.version()) {
            slot_list.names_version = vm.vm_globals.version();
            slot_list.asked = 0;
            slot_list.named = 0;
        }
        auto in_name_map = [&](const std::string& name, size_t at) {
            if (at >= 64) return vm.vm_globals.contains(name);
            const uint64_t bit = uint64_t{1} << at;
            if ((slot_list.asked & bit) == 0) {
                slot_list.asked |= bit;
                if (vm.vm_globals.contains(name)) slot_list.named |= bit;
            }
            return (slot_list.named & bit) != 0;
        };
        // `at`: the local's place in a module frame's unmirrored list, or kInFunction.
        constexpr size_t kInFunction = SIZE_MAX;
        auto captured_word = [&](const std::string& name, uint64_t slot, size_t at) -> std::optional<values::Value> {
            if (slot >= frame.locals.size()) return std::nullopt;
            const values::Value local = frame.locals[slot];
            if (!local_holds_value(frame, local) || (at != kInFunction && in_name_map(name, at))) return std::nullopt;
            return local;
        };
        auto each_capture = [&](auto&& take) -> Result<void, VMError> {
            if (frame.closure) {
                for (const auto& [name, slot] : frame.code->slotmap())
                    if (auto word = captured_word(name, slot, kInFunction)) MORVEL_TRY(take(name, *word));
            } else {
                // A set local that the code mirrors into the scope is in the name map already.
                size_t at = 0;
                for (const auto& [name, slot] : slot_list.unmirrored)
                    if (auto word = captured_word(*name, slot, at++)) MORVEL_TRY(take(*name, *word));
            }
            return {};
        };
        if (refill) {
            // The words are written only once the names are known to be the site's last ones.
            std::array<values::Value, CapturedNames::kMax> words{};
            MORVEL_TRY(each_capture([&](const std::string& name, values::Value word) -> Result<void, VMError> {
                if (names.fits() && names.size() < CapturedNames::kMax) words[names.size()] = word;
                names.add(&name);
                return {};
            }));
            if (names == shape->names) {
                MORVEL_TRY(closure->recapture(std::span<const values::Value>(words.data(), names.size()), registry));
                for (size_t i = 0; i < names.size(); ++i) captured_struct = captured_struct || words[i].is_struct();
            } else {
                closure->empty_for_reuse();
                refill = false;
                names = CapturedNames();
            }
        }
        if (!refill) {
            MORVEL_TRY(each_capture([&](const std::string& name, values::Value local) -> Result<void, VMError> {
                MORVEL_TRY(vm_value_retain(registry, local));
                // The record is new or emptied, and the slot map names each local once.
                closure->capture_first(name, local);
                names.add(&name);
                captured_struct = captured_struct || local.is_struct();
                return {};
            }));
        }
        // Only struct words need detaching; most closures capture none.
        if (captured_struct) MORVEL_TRY(closure->detach_struct_values());
        // The same names as the site's last closure: the same version, so the function's name
        // loads are proved from its first call (a closure made per round of a loop).
        if (names.fits() && closure->captured().size() == names.size()) {
            if (shape->version != 0 && shape->names == names) {
                // A refilled record has it already: taking it again would move the shape count,
                // and with it every load's remembered answer, once a round.
                if (closure->captured().version() != shape->version) closure->share_captured_version(shape->version);
            } else {
                shape->names = names;
                shape->version = closure->captured().version();
            }
        }
    }
    // The word pushed holds the new entry's one count.
    spare_in_use.armed = false;
    const values::Value function =
        reused != nullptr
            ? vm.functions().revive_spare()
            : vm.functions().add(values::FunctionEntry{std::move(code), std::move(object), std::move(taken),
                                                       context != nullptr ? py::Ref::borrow(context) : py::Ref()});
    frame.stack.push(function);

    // A named function sees itself under its name, so it can recurse without a global.
    if (arg != 0 && frame.code && arg - 1 < frame.code->names().size())
        MORVEL_TRY(closure->bind_self(frame.code->names()[arg - 1], function));
    return {};
}

namespace {

constexpr size_t kHiddenCaptureScan = 8;

// The function word's closure record, or null.
NativeClosureScope* closure_of(values::FunctionTable& table, values::Value function) {
    values::FunctionEntry* entry = function.is_function() ? table.find(function) : nullptr;
    return entry != nullptr ? entry->closure.get() : nullptr;
}

// Binds `name` to `bound` for F and for every function of F's block bound before it: F's sibling
// group (made on the first patch, F joining under its own name) takes the binding once, and
// `bound` joins the group, so a later binding patched into it reaches all of them. A function
// whose name is bound again leaves the group with what it sees at that moment. The group's
// bindings hold no counts; a binding written into F's own closure takes one. The caller keeps
// the counts of both words it popped and gives them back after.
Result<void, VMError> bind_sibling(values::FunctionTable& table, values::StructRegistry& registry,
                                   values::Value function, const std::string& name, values::Value bound) {
    values::FunctionEntry& entry = *table.find(function);
    std::shared_ptr<NativeClosureScope> target = entry.closure;
    NativeClosureScope* joining = closure_of(table, bound);
    auto bind_into_target = [&]() -> Result<void, VMError> {
        MORVEL_TRY(vm_value_retain(registry, bound));
        return target->set(name, bound);
    };
    if (!target->siblings()) {
        // The compilers name a function bound to a name after that name.
        const std::string_view own_name = entry.code->name();
        auto group = std::make_shared<SiblingGroup>();
        group->bind(own_name, function);
        table.join_group(function, group, group->now(), own_name);
    }
    const std::shared_ptr<SiblingGroup> group = target->siblings();
    // A function already of another block keeps its own group: only F's closure is patched.
    if (joining != nullptr && joining->siblings() && joining->siblings() != group) return bind_into_target();
    if (const values::Value* previous = group->after(name, 0); previous != nullptr && *previous != bound) {
        const values::Value replaced_word = *previous;
        NativeClosureScope* replaced = closure_of(table, replaced_word);
        if (replaced != nullptr && replaced->siblings() == group) {
            table.leave_group(replaced_word);
            // F rebinding its own name still gets the binding itself.
            if (replaced == target.get()) return bind_into_target();
        }
    }
    group->bind(name, bound);
    if (joining != nullptr && !joining->siblings()) table.join_group(bound, group, group->now(), name);
    // In a small group (a function body's few helpers, which capture their frame's locals) the
    // members' captures the new binding hides go; a large one is a module's, which captures
    // nothing of the kind, and looking at every member would make the block cost N².
    if (group->members().size() <= kHiddenCaptureScan) {
        const std::vector<values::Value> members = group->members();
        for (values::Value member : members) {
            if (member == bound) continue;
            if (NativeClosureScope* seen = closure_of(table, member); seen != nullptr && seen->siblings() == group)
                MORVEL_TRY(seen->drop_hidden_capture(name));
        }
    }
    return {};
}

}  // namespace

Result<void, VMError> patch_closure(VM& vm, Frame& frame, uint32_t arg) {
    values::StructRegistry& registry = vm.structs();
    const values::Value bound = frame.stack.pop_or_nil();
    const values::Value function = frame.stack.pop_or_nil();
    Result<void, VMError> bound_in;
    if (bound.is_function() && function.is_function() && frame.code && arg < frame.code->names().size()) {
        if (closure_of(vm.functions(), function) != nullptr)
            bound_in = bind_sibling(vm.functions(), registry, function, frame.code->names()[arg], bound);
    }
    // The popped words' counts go back whether or not anything was bound.
    Result<void, VMError> released = vm_value_release(registry, bound);
    Result<void, VMError> second = vm_value_release(registry, function);
    if (!bound_in) return bound_in;
    if (!released) return released;
    return second;
}

}  // namespace morvel::vm::ops
