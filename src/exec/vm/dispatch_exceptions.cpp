// Blocks (locals restored when a block ends, scope names the block introduced removed) and the
// exception instructions that raise, test and expose the exception being handled.
#include "bytecode/operand_layout.h"
#include "exec/vm/dispatch_ops.h"
#include "exec/vm/exception_unwind.h"
#include "exec/vm/module_name_rebind.h"
#include "objects/types/struct_type_table.h"
#include "python/ref.h"
#include "runtime/exception_kind.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"

#include <algorithm>
#include <string>

namespace morvel::vm::ops {

namespace {

// Looks in the VM's name map first, then in the host's globals. push_block uses the answer to
// decide which names pop_block must leave alone.
bool name_is_bound(VM& vm, Host& host, const std::string& name) {
    return vm.vm_globals.contains(name) || host.has_global(name);
}

// The Python str of a word, or empty when it has none.
std::string word_text(values::Value v) {
    // A failed conversion gives empty text instead of an error, so raising a value or testing a
    // handler's name goes on without one.
    auto object = value_to_python(v);
    if (!object) return {};
    return python_str_or_empty(object->get());
}

// Builds the error from the struct's slot: the type's name, the text of its first field as
// message, and the type's mro for handler matching. A handle out of range or no longer live keeps
// "RuntimeError" and an empty message.
VMError raise_struct(VM& vm, values::Value v) {
    values::StructRegistry& registry = vm.structs();
    std::string type_name = "RuntimeError";
    std::string message;
    uint32_t handle = v.index();
    if (handle < registry.slots.size() && registry.slots[handle].live) {
        const values::StructSlot& slot = registry.slots[handle];
        if (slot.type_index < registry.types.size()) type_name = registry.types[slot.type_index].name;
        if (!slot.fields.empty()) message = word_text(slot.fields.front());
    }
    std::vector<std::string> mro;
    if (const values::StructType* type = types::find_struct_type(registry.types, type_name); type && !type->mro.empty()) {
        mro = type->mro;
    } else {
        // A type that isn't registered, or has no mro, still matches handlers for its own name and
        // for Exception: "Foo" gives {"Foo", "Exception"}. The name is copied here, before the
        // return below moves it.
        mro = {type_name, "Exception"};
    }
    return VMError::user_exception({std::move(type_name), std::move(message), std::move(mro)});
}

// Sorts a raised Python object by its type's name: a name that is no builtin exception keeps just
// the message, as a RuntimeError.
VMError raise_object(values::Value v) {
    std::string message;
    std::string type_name;
    if (auto object = value_to_python(v)) {
        message = python_str_or_empty(object->get());
        type_name = python_type_name(object->get());
    }
    exceptions::ExceptionKind kind = exceptions::exception_kind_from_name(type_name);
    if (kind == exceptions::ExceptionKind::NotBuiltin) return VMError::runtime_error(std::move(message));
    VMError error = vm_error_from_type_name(type_name, message);
    // A RuntimeError kind is the real one when the name agrees. With another name, such as
    // "LookupError", the kind alone would lose the name, so the error is built from the exception
    // info below.
    if (error.kind() != VMErrorKind::RuntimeError || type_name == "RuntimeError") return error;
    // Builtin kinds without a variant of their own (Exception, LookupError, ...) keep their name.
    return VMError::user_exception(exceptions::make_exception_info(kind, std::move(message)));
}

// The builtins exception class of that name; RuntimeError for any name that is not one. Only
// exception classes qualify: a raised struct may carry any name, and calling an arbitrary
// builtin (exec, open, ...) with a script's text would run it.
py::Ref exception_class_named(const std::string& name) {
    py::Ref builtins = py::Ref::steal(PyImport_ImportModule("builtins"));
    if (builtins) {
        py::Ref found = py::Ref::steal(PyObject_GetAttrString(builtins.get(), name.c_str()));
        if (found && PyExceptionClass_Check(found.get())) return found;
    }
    // A failed import or attribute lookup leaves a Python error pending, which must go before the
    // caller calls into Python again. For "Foo" the lookup fails, the error is cleared and
    // RuntimeError is returned.
    PyErr_Clear();
    return py::Ref::borrow(PyExc_RuntimeError);
}

// The handled exception raised again; it keeps the place it was first raised at.
VMError raise_again(const ActiveException& active) {
    VMError error = VMError::user_exception(active.record);
    error.set_origin(active.origin);
    return error;
}

Result<void, VMError> push_new_object(Frame& frame, PyObject* object) {
    auto word = value_from_python(object);
    if (!word) return err(std::move(word).error());
    frame.stack.push(*word);
    return {};
}

}  // namespace

// Saves the locals from the block's first slot on, so that pop_block can put them back. For a
// scoped block it also notes which of the code's names are bound already, since those must survive
// the block.
Result<void, VMError> push_block(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    const compiler::BlockStartOperand start = compiler::decode_block_start(arg);
    uint64_t first = start.first_slot;
    BlockRecord block;
    block.first_slot = first;
    if (first < frame.locals.size()) {
        const values::Value* from = frame.locals.begin() + static_cast<std::ptrdiff_t>(first);
        const values::Value* end = frame.locals.end();
        while (end != from && end[-1].is_unbound()) --end;
        // The trailing unbound slots were trimmed, but gaps between set slots stay, so a word's
        // place gives its slot. With first 2 and slots 2 to 5 holding a, unbound, b, unbound,
        // three words are saved. Each takes a count of its own, because the local keeps its count
        // too.
        for (const values::Value* word = from; word != end; ++word) MORVEL_TRY(vm_value_retain(vm.structs(), *word));
        frame.saved_words.insert(frame.saved_words.end(), from, end);
        block.saved_count = static_cast<uint64_t>(end - from);
    }
    frame.block_stack.push_back(block);
    if (start.scoped && frame.code) {
        const auto& varnames = frame.code->varnames();
        std::vector<std::string> bound;
        for (size_t i = first; i < varnames.size(); ++i) {
            if (name_is_bound(vm, host, varnames[i])) bound.push_back(varnames[i]);
        }
        // Pushed even when empty: pop_block takes one list off per scoped block, and a skipped
        // push would make it take an outer block's list.
        vm.scope_name_saves.push_back(std::move(bound));
    }
    return {};
}

namespace {

// The locals of `frame` from `first` on given back in slot order and left unbound, as a block's
// restore leaves the slots past the words it saved; the first fault kept in `fault`.
void clear_locals_from(values::StructRegistry& registry, LocalWindow& locals, uint64_t first,
                       Result<void, VMError>& fault) {
    // A failed release doesn't stop the loop, so the later slots are still given back and unbound.
    for (uint64_t i = first; i < locals.size(); ++i) {
        auto released = vm_value_release(registry, locals[i]);
        if (!released && fault.ok()) fault = std::move(released);
        locals[i] = values::Value::unbound();
    }
}

}  // namespace

// Ends a body block that has no record on the block stack: nothing was saved, so its slots are
// just cleared. It reads frame.code unchecked, so the caller must have tested it, as pop_block
// does.
Result<void, VMError> leave_stepped_body_block(VM& vm, Frame& frame) {
    Result<void, VMError> fault;
    if (vm.frames.empty()) vm.module_scope_pairs.synced_frame = nullptr;
    clear_locals_from(vm.structs(), frame.locals, frame.code->body_block_first(), fault);
    return fault;
}

// Undoes push_block: first the names a scoped block introduced, then the locals. Faults are
// collected instead of returned at once, so the frame's stacks are brought back in step even when
// a release fails; the first fault is the result.
Result<void, VMError> pop_block(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    values::StructRegistry& registry = vm.structs();
    Result<void, VMError> fault;
    auto keep_first = [&fault](Result<void, VMError> step) {
        if (!step && fault.ok()) fault = std::move(step);
    };
    if (frame.block_stack.empty()) return frame.code ? leave_stepped_body_block(vm, frame) : Result<void, VMError>{};
    const uint64_t first = frame.block_stack.back().first_slot;
    if (arg == 1 && frame.code) {
        std::vector<std::string> kept;
        if (!vm.scope_name_saves.empty()) {
            kept = std::move(vm.scope_name_saves.back());
            vm.scope_name_saves.pop_back();
        }
        // Only names bound now are removed: a name the block never bound has nothing to undo.
        const auto& varnames = frame.code->varnames();
        // Starts at the block's first slot, as push_block did when it noted the bound names, so
        // both look at the same range of varnames.
        for (size_t i = first; i < varnames.size(); ++i) {
            const std::string& name = varnames[i];
            if (std::find(kept.begin(), kept.end(), name) != kept.end()) continue;
            if (const values::Value* held = vm.vm_globals.find(name))
                hide_replaced_sibling_binding(vm.functions(), name, *held, values::Value::nil());
            // Removal hands over the word the map held, and its count is given back here. The
            // sibling step above needs the held word, so it has to come before this.
            if (auto removed = vm.vm_globals.remove(name)) keep_first(vm_value_release(registry, *removed));
            if (host.has_global(name)) {
                auto deleted = host.delete_global(name);
                // A failed host delete ends the removal of names, but the locals below are still
                // restored.
                if (!deleted) {
                    keep_first(std::move(deleted));
                    break;
                }
            }
        }
    }
    // Read before the pop, which destroys the record.
    const uint64_t count = frame.block_stack.back().saved_count;
    frame.block_stack.pop_back();
    // The restored locals differ from the entries the outermost frame's pairs last matched.
    if (vm.frames.empty()) vm.module_scope_pairs.synced_frame = nullptr;
    LocalWindow& locals = frame.locals;
    // Read by index: a release may run a finalizer, and nothing keeps a pointer across one.
    const size_t saved_from = frame.saved_words.size() - count;
    size_t k = 0;
    for (; k < count; ++k) {
        // The saved word's count passes to the local without another retain. When the window has
        // no such slot, the count is given back instead.
        const values::Value saved = frame.saved_words[saved_from + k];
        if (first + k < locals.size()) {
            keep_first(vm_value_release(registry, locals[first + k]));
            locals[first + k] = saved;
        } else {
            keep_first(vm_value_release(registry, saved));
        }
    }
    // Drops this block's words without releasing them, since their counts were handed on in the
    // loop. Words of enclosing blocks lie below saved_from and stay.
    frame.saved_words.resize(saved_from);
    // Slots past the saved words were unbound when the block began, so what they hold now was set
    // inside it. With first 2 and three saved words, slots 2 to 4 are restored and clearing starts
    // at 5.
    clear_locals_from(registry, locals, first + k, fault);
    return fault;
}

// With arg 1 the exception being handled is raised again and stays on the exception stack;
// otherwise the top word is popped and raised.
VMError raise(VM& vm, Frame& frame, uint32_t arg) {
    if (arg == 1) {
        if (frame.exception_stack.empty()) return VMError::runtime_error("no active exception to re-raise");
        return raise_again(frame.exception_stack.back());
    }
    values::Value v = frame.stack.pop_or_nil();
    VMError error = v.is_struct() ? raise_struct(vm, v) : raise_object(v);
    // The word is given back after the error is built, because raise_struct reads the struct's
    // slot through it.
    vm_value_discard(vm.structs(), v);
    return error;
}

// Matches by name against the handled exception's mro, so a base class's name matches too. An
// index out of range or no handled exception pushes false; the exception itself stays in place.
Result<void, VMError> check_exc_match(VM&, Frame& frame, uint32_t arg) {
    auto constants = frame.code->constants();
    bool matched = false;
    if (arg < constants.size() && !frame.exception_stack.empty()) {
        std::string name = word_text(constants[arg]);
        const auto& mro = frame.exception_stack.back().record.mro;
        matched = std::find(mro.begin(), mro.end(), name) != mro.end();
    }
    frame.stack.push(values::Value::boolean(matched));
    return {};
}

// With arg 1 pushes a (type, instance, None) tuple, or three Nones when nothing is handled. Any
// other arg pushes the message as a str, or nil.
Result<void, VMError> load_exception(VM&, Frame& frame, uint32_t arg) {
    const exceptions::ExceptionInfo* active =
        frame.exception_stack.empty() ? nullptr : &frame.exception_stack.back().record;
    if (arg != 1) {
        if (active == nullptr) {
            frame.stack.push(values::Value::nil());
            return {};
        }
        py::Ref message = py::Ref::steal(PyUnicode_FromStringAndSize(active->message.data(),
                                                                      static_cast<Py_ssize_t>(active->message.size())));
        if (!message) return err(take_python_error());
        return push_new_object(frame, message.get());
    }
    py::Ref info;
    if (active == nullptr) {
        info = py::Ref::steal(PyTuple_Pack(3, Py_None, Py_None, Py_None));
    } else {
        py::Ref type = exception_class_named(active->type_name);
        py::Ref instance = py::Ref::steal(PyObject_CallFunction(type.get(), "s#", active->message.data(),
                                                                static_cast<Py_ssize_t>(active->message.size())));
        // Some classes can't be built from one string, UnicodeDecodeError for one, which takes
        // five arguments. The instance is then None and the type is still reported.
        if (!instance) {
            PyErr_Clear();
            instance = py::Ref::none();
        }
        info = py::Ref::steal(PyTuple_Pack(3, type.get(), instance.get(), Py_None));
    }
    if (!info) return err(take_python_error());
    return push_new_object(frame, info.get());
}

// A parked unwind goes first, then the handled exception is raised again; with neither, execution
// simply continues.
Result<void, VMError> resume_unwind(VM&, Frame& frame) {
    if (frame.pending_unwind) {
        VMError pending = std::move(*frame.pending_unwind);
        // Cleared before returning, so the same unwind can't be resumed twice.
        frame.pending_unwind.reset();
        // A pending return takes its value from the top of the stack now, not from the parked
        // error.
        if (pending.kind() == VMErrorKind::Return) return err(VMError::return_value(frame.stack.pop_or_nil()));
        return err(std::move(pending));
    }
    if (!frame.exception_stack.empty()) return err(raise_again(frame.exception_stack.back()));
    return {};
}

}  // namespace morvel::vm::ops
