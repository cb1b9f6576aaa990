// Binding positional, *args, keyword and default arguments into a frame's locals.
#include "exec/vm/bind_arguments.h"

#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"

#include <algorithm>
#include <string>
#include <vector>

namespace morvel::vm {

namespace {

VMError bad_slot_error(uint64_t slot, size_t count) {
    return VMError::internal_fault("argument slot " + std::to_string(slot) + " outside " +
                                  std::to_string(count) + " locals");
}

// The surplus positionals as a Python list in one new handle; the words themselves are only
// read here (the caller gives their counts back).
Result<values::Value, VMError> make_vararg_list(std::span<const values::Value> surplus) {
    py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(surplus.size())));
    if (!list) return err(take_python_error());
    for (size_t i = 0; i < surplus.size(); ++i) {
        auto item = value_to_python(surplus[i]);
        if (!item) return err(std::move(item).error());
        // The list takes over the converted item. If a later conversion fails, the list is dropped
        // with its remaining slots still null, which Python allows.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item->release());
    }
    return value_from_python(list.get());
}

// Defaults belong to the last min(P, D) positional parameters. Every one of those no argument
// filled takes its default; one given None keeps it, unless the None came from Python.
Result<void, VMError> fill_defaults(const compiler::CodeObject& code, LocalWindow& locals,
                                    uint64_t positional, values::StructRegistry& registry,
                                    ArgumentsFrom from = ArgumentsFrom::Program) {
    std::span<const values::Value> defaults = code.defaults();
    const uint64_t count = defaults.size();
    if (count == 0) return {};
    // With three positional parameters and two defaults, aligned is 1: slot 1 takes defaults[0]
    // and slot 2 takes defaults[1]. The min keeps the unsigned subtraction from wrapping when
    // there are more defaults than parameters.
    const uint64_t aligned = positional - std::min(positional, count);
    for (uint64_t i = aligned; i < positional && i < locals.size(); ++i) {
        // is_unset also covers None and is_unfilled does not, so `from` decides what a None
        // argument means.
        if (!(from == ArgumentsFrom::Python ? locals[i].is_unset() : locals[i].is_unfilled())) continue;
        uint64_t k = i - aligned;
        if (k >= count) continue;
        // The local needs a count of its own, as the code object keeps its default for later
        // calls. Retaining first leaves the local as it was if that fails.
        MORVEL_TRY(vm_value_retain(registry, defaults[k]));
        locals[i] = defaults[k];
    }
    return {};
}

// Whether a keyword of `kwargs` names local `slot`.
bool given_by_keyword(const compiler::CodeObject& code, std::span<const KeywordArgument> kwargs, uint64_t slot) {
    for (const KeywordArgument& keyword : kwargs) {
        // Uses the same slot map as the keyword loop in bind_arguments, so both agree on which
        // local a keyword names.
        const uint64_t* named = code.slot_of(keyword.name);
        if (named != nullptr && *named == slot) return true;
    }
    return false;
}

}  // namespace

VMError missing_argument(const compiler::CodeObject& code, uint64_t index) {
    const std::vector<std::string>& names = code.varnames();
    // Without a name for the parameter the index stands in: index 4 with three names gives '4'.
    const std::string name = index < names.size() ? names[index] : std::to_string(index);
    return VMError::type_error("Missing required argument: '" + name + "'");
}

namespace {

Result<void, VMError> bind_positional_from(Frame& frame, std::span<const values::Value> args,
                                           values::StructRegistry& registry, ArgumentsFrom from) {
    if (!frame.code) {
        for (values::Value word : args) vm_value_discard(registry, word);
        return {};
    }
    const compiler::CodeObject& code = *frame.code;
    // Arguments fill parameters in order, so the first one missing has index args.size(): with
    // three required and one given, parameter 1 is named. Checking before the copy means all the
    // words can still be given back.
    if (args.size() < code.required_args()) {
        for (values::Value word : args) vm_value_discard(registry, word);
        return err(missing_argument(code, args.size()));
    }
    LocalWindow& locals = frame.locals;
    const uint64_t positional = code.nargs();
    // The copy moves the words, so their counts pass to the locals without a retain. With five
    // arguments, three parameters and two locals, two words are copied, three are given back, and
    // the check below reports slot 2.
    const size_t copied = std::min<size_t>({static_cast<size_t>(std::min<uint64_t>(positional, args.size())), locals.size()});
    std::copy_n(args.begin(), copied, locals.begin());
    for (values::Value word : args.subspan(copied)) vm_value_discard(registry, word);
    if (copied < std::min<uint64_t>(positional, args.size())) {
        return err(bad_slot_error(copied, locals.size()));
    }
    return fill_defaults(code, locals, positional, registry, from);
}

}  // namespace

Result<void, VMError> bind_positional(Frame& frame, std::span<const values::Value> args,
                                      values::StructRegistry& registry) {
    return bind_positional_from(frame, args, registry, ArgumentsFrom::Program);
}

Result<void, VMError> bind_arguments(Frame& frame, std::span<const values::Value> args,
                                     std::span<const KeywordArgument> kwargs, values::StructRegistry& registry,
                                     ArgumentsFrom from) {
    // From the keyword loop on, a fault does not end the binding. The first one is kept and the
    // remaining keywords are still handled, so each handed-over word lands in a local or is given
    // back.
    Result<void, VMError> first_fault;
    auto keep_first = [&](Result<void, VMError> step) {
        if (!step && first_fault.ok()) first_fault = std::move(step);
    };
    auto drop_all = [&](std::span<const values::Value> words) {
        for (values::Value word : words) vm_value_discard(registry, word);
    };
    if (!frame.code) {
        drop_all(args);
        for (const KeywordArgument& keyword : kwargs) vm_value_discard(registry, keyword.value);
        return {};
    }
    const compiler::CodeObject& code = *frame.code;
    const int32_t vararg = code.vararg_idx();
    if (vararg < 0 && kwargs.empty()) return bind_positional_from(frame, args, registry, from);
    LocalWindow& locals = frame.locals;
    // The slots before the *args slot are the positional ones. With vararg 2 and five arguments,
    // slots 0 and 1 are filled and three words go into the list.
    const uint64_t positional = vararg >= 0 ? static_cast<uint64_t>(vararg) : code.nargs();
    const size_t given = args.size();
    const size_t copied = static_cast<size_t>(std::min<uint64_t>(positional, given));

    // Tested before the copy, while no word has an owner among the locals yet. The slot reported
    // is the last one the copy would write: three words for two locals report slot 2.
    if (copied > locals.size()) {
        drop_all(args);
        for (const KeywordArgument& keyword : kwargs) vm_value_discard(registry, keyword.value);
        return err(bad_slot_error(copied - 1, locals.size()));
    }
    std::copy_n(args.begin(), copied, locals.begin());
    std::span<const values::Value> surplus = args.subspan(copied);

    if (vararg >= 0) {
        // The copied words belong to the locals by now, so from here on only the surplus and the
        // keyword values are given back.
        if (static_cast<size_t>(vararg) >= locals.size()) {
            drop_all(surplus);
            for (const KeywordArgument& keyword : kwargs) vm_value_discard(registry, keyword.value);
            return err(bad_slot_error(static_cast<uint64_t>(vararg), locals.size()));
        }
        auto list = make_vararg_list(surplus);
        // The list was made by reading these words, so they are given back only after it, whether
        // or not it succeeded.
        drop_all(surplus);
        if (!list) {
            for (const KeywordArgument& keyword : kwargs) vm_value_discard(registry, keyword.value);
            return err(std::move(list).error());
        }
        locals[static_cast<size_t>(vararg)] = *list;
    } else {
        drop_all(surplus);
    }

    for (const KeywordArgument& keyword : kwargs) {
        const uint64_t* slot = code.slot_of(keyword.name);
        if (slot == nullptr) {
            vm_value_discard(registry, keyword.value);
            continue;
        }
        if (*slot >= locals.size()) {
            vm_value_discard(registry, keyword.value);
            keep_first(err(bad_slot_error(*slot, locals.size())));
            continue;
        }
        // The slot may hold a positional value, the *args list or the value of an earlier keyword
        // for the same slot. A failed release is recorded, but the new value still goes in, so its
        // count has an owner.
        keep_first(vm_value_release(registry, locals[*slot]));
        locals[*slot] = keyword.value;
    }
    // A keyword counts as given even when its value is nil, so the names decide, not the slots.
    for (uint64_t i = copied; i < code.required_args() && first_fault.ok(); ++i) {
        if (!given_by_keyword(code, kwargs, i)) keep_first(err(missing_argument(code, i)));
    }

    // Defaults come after the keywords, so they fill only what neither kind of argument did.
    keep_first(fill_defaults(code, locals, positional, registry, from));
    return first_fault;
}

}  // namespace morvel::vm
