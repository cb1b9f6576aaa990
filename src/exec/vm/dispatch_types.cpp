/*
 * Turns descriptor tuples into types and makes them reachable from running code. Each instruction
 * checks its descriptor first; structs and traits then take their defaults off the stack, build
 * the methods and pair defaults with fields before anything is registered, so an error in those
 * steps leaves the type tables untouched. Structs, enums and unions end in one shared binding
 * step, which gives each place that holds the type object a count of its own. Default values and
 * method functions are handed on by moving, so each count has one owner at a time.
 */
#include "exec/vm/dispatch_types.h"

#include "bytecode/nested_code.h"
#include "exec/vm/call_support.h"
#include "exec/vm/module_name_rebind.h"
#include "exec/vm/type_descriptors.h"
#include "objects/types/py_enum_type.h"
#include "objects/types/py_struct_type.h"
#include "objects/types/py_union_type.h"
#include "objects/types/struct_builder.h"
#include "python/binding.h"
#include "python/errors.h"
#include "runtime/native_closure_scope.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/object_table.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace morvel::vm::ops {

using values::Value;

namespace {

// The Python form of the descriptor constant, checked to be a tuple.
Result<py::Ref, VMError> descriptor_at(const Frame& frame, std::string_view instruction, uint32_t arg) {
    // The operand is checked against the table before use: with 3 constants, 2 is the last valid
    // index and 3 gives the error.
    auto constants = frame.code->constants();
    if (arg >= constants.size())
        return err(VMError::runtime_error(std::string(instruction) + ": descriptor constant " + std::to_string(arg) +
                                          " out of range (constants len=" + std::to_string(constants.size()) + ")"));
    auto object = value_to_python(constants[arg]);
    if (!object) return err(std::move(object).error());
    return descriptor_tuple(instruction, *object);
}

// Only an internal error carries a fault to translate; the other kinds carry a finished message,
// which becomes a RuntimeError.
VMError definition_error(types::TypeDefinitionError error) {
    if (error.kind == types::TypeDefinitionErrorKind::Internal) return value_fault_error(error.fault);
    return VMError::runtime_error(std::move(error.text));
}

// Binds the type object under its name in the host, the VM name map and the frame's slot of
// that name, when its code has one (a definition inside a function reads it from there).
Result<void, VMError> bind_type_name(VM& vm, Frame& frame, Host& host, const std::string& name, py::Ref object) {
    // The table takes over the object's reference, and `word` stands for one count held by this
    // function until its end. The host is bound first, then the name map, then the slot. `bound`
    // keeps the first error and stops the later steps, without skipping the release at the end.
    values::StructRegistry& registry = vm.structs();
    auto handle = values::object_table_insert(object.release());
    if (!handle) return err(value_fault_error(handle.error()));
    const Value word = Value::py_handle(*handle);
    Result<void, VMError> bound = host.set_global(name, word);
    if (bound) {
        bound = vm_value_retain(registry, word);
        if (bound) {
            if (auto position = vm.vm_globals.position_of(name)) {
                // Noting the write lets refresh_outer_locals see that this entry is newer than a
                // mirrored slot.
                vm.vm_globals.note_write(*position);
                // Needs the old value as well as the new one, so it comes before the exchange. The
                // exchange in turn stores the new word before the old one is released, so the
                // entry never names a released value.
                hide_replaced_sibling_binding(vm.functions(), name, vm.vm_globals.entries()[*position].value, word);
                bound = vm_value_release(registry, std::exchange(vm.vm_globals.entries()[*position].value, word));
            } else {
                vm.vm_globals.append(name, word);
                // append puts the entry at the end, so its position is the new size less one.
                vm.vm_globals.note_write(vm.vm_globals.size() - 1);
            }
        }
    }
    if (bound && frame.code) {
        auto slot = frame.code->slotmap().find(name);
        // A slot beyond the frame's locals is skipped. Otherwise the slot takes a separate count,
        // because it can be overwritten independently of the map's entry.
        if (slot != frame.code->slotmap().end() && slot->second < frame.locals.size()) {
            bound = vm_value_retain(registry, word);
            if (bound) bound = vm_value_release(registry, std::exchange(frame.locals[slot->second], word));
        }
    }
    // Gives back this function's own count on success and failure alike. An error from the binding
    // is reported ahead of one from this release.
    Result<void, VMError> released = vm_value_release(registry, word);
    MORVEL_TRY(std::move(bound));
    return released;
}

// The code a method body holds, or "Expected CodeObject: {}".
Result<compiler::CodeRef, VMError> method_code(VM& vm, PyObject* body) {
    // The word is needed only to look up the code. It is discarded before the check, so both
    // outcomes give its count back, and the returned CodeRef is what the caller keeps.
    auto word = value_from_python(body);
    if (!word) return err(std::move(word).error());
    compiler::CodeRef code = compiler::nested_code_of(*word);
    vm_value_discard(vm.structs(), *word);
    if (!code) return err(VMError::runtime_error("Expected CodeObject: " + py::not_instance_text(body, "CodeObject")));
    return code;
}

// A function object for a method body, closed over a snapshot of the defining frame's locals:
// names the host binds as globals, slots outside the locals and unbound slots are left to the
// parent scope, which is the frame's closure or the host's globals.
Result<values::ObjectRef, VMError> method_function(VM& vm, Frame& frame, Host& host, const MethodDeclaration& method,
                                                   compiler::CodeRef code) {
    // The closure holds the struct registry weakly, so a method that outlives the VM does not keep
    // the registry alive.
    values::StructRegistry& registry = vm.structs();
    auto closure = std::make_shared<NativeClosureScope>(host.method_globals_ref(frame.closure),
                                                        std::weak_ptr<values::StructRegistry>(vm.struct_registry));
    if (frame.code) {
        for (const auto& [name, slot] : frame.code->slotmap()) {
            if (slot >= frame.locals.size() || host.has_global(name)) continue;
            const Value local = frame.locals[slot];
            if (!local_holds_value(frame, local)) continue;
            // The count taken here goes to the closure with the capture, so the method's value
            // stays valid after the frame drops its local.
            MORVEL_TRY(vm_value_retain(registry, local));
            closure->capture(name, local);
        }
        // Runs once, after the loop, so that it covers the whole set of captured values.
        MORVEL_TRY(closure->detach_struct_values());
    }
    // The maker is a function pointer that is null until the engine sets it, so it is tested
    // before the call.
    auto make = function_word_forms().make_method;
    if (make == nullptr) return err(VMError::internal_fault("method objects cannot be made before the engine starts"));
    auto function = make(method.body.get(), std::move(code), std::move(closure), host.context());
    if (!function) return err(std::move(function).error());
    // release hands the function's reference over to the ObjectRef, so no extra count is taken.
    auto entered = values::ObjectRef::from_owned(function->release());
    if (!entered) return err(value_fault_error(entered.error()));
    return std::move(*entered);
}

// Static and ordinary methods have separate tables, so one name can stand in both. An abstract
// method has only its name and static flag, with no function behind it.
struct MethodTables {
    values::MethodTable methods;
    values::MethodTable static_methods;
    values::AbstractMethodSet abstract_methods;
};

Result<MethodTables, VMError> make_methods(VM& vm, Frame& frame, Host& host, PyObject* declared) {
    MethodTables tables;
    // A descriptor without methods gives three empty tables, not an error.
    if (declared == nullptr) return tables;
    auto methods = read_method_declarations(declared);
    if (!methods) return err(std::move(methods).error());
    // When a name is declared twice in the same table, the later body replaces the earlier one.
    // The first failing method ends the whole definition.
    for (const MethodDeclaration& method : *methods) {
        // A body of None marks an abstract method, so it must be handled before method_code, which
        // would reject None as not being a CodeObject.
        if (method.body.get() == Py_None) {
            tables.abstract_methods.insert(values::AbstractMethod{method.name, method.is_static});
            continue;
        }
        auto code = method_code(vm, method.body.get());
        if (!code) return err(std::move(code).error());
        auto function = method_function(vm, frame, host, method, std::move(*code));
        if (!function) return err(std::move(function).error());
        (method.is_static ? tables.static_methods : tables.methods).insert_or_assign(method.name, std::move(*function));
    }
    return tables;
}

// Field specs with the defaults taken off the stack, in order; the counts of the defaults used
// move into the specs, the rest stay with `defaults`.
Result<std::vector<values::FieldSpec>, VMError> field_specs(std::string_view instruction,
                                                            const std::vector<FieldDeclaration>& declared,
                                                            TakenWords& defaults) {
    // The fields with a default are counted first, so a shortage is reported before any value is
    // moved out. Surplus values are accepted and stay with `defaults`.
    size_t flagged = 0;
    for (const FieldDeclaration& field : declared) flagged += field.has_default ? 1 : 0;
    std::vector<Value>& words = defaults.words();
    if (flagged > words.size())
        return err(VMError::runtime_error(std::string(instruction) + ": " + std::to_string(flagged) +
                                          " fields have a default but " + std::to_string(words.size()) +
                                          " defaults were given"));
    std::vector<values::FieldSpec> fields;
    fields.reserve(declared.size());
    // `next` advances only on fields with a default. For a, b=1, c=2 the words are 1 and 2: a
    // takes none, b takes words[0] and c takes words[1].
    size_t next = 0;
    for (const FieldDeclaration& field : declared) {
        if (!field.has_default) {
            fields.emplace_back(field.name);
            continue;
        }
        // The nil left in place of the word keeps `defaults` from giving back a count that now
        // belongs to the field.
        fields.emplace_back(field.name, std::exchange(words[next++], Value::nil()));
    }
    return fields;
}

// Takes the defaults off the stack; fewer values than the count is hand-built code.
Result<void, VMError> take_defaults(std::string_view instruction, Frame& frame, uint64_t count, TakenWords& into) {
    // Compared at full 64-bit width, before the cast to size_t below could shorten the count.
    if (count > frame.stack.size())
        return err(VMError::runtime_error(std::string(instruction) + ": " + std::to_string(count) +
                                          " defaults expected, " + std::to_string(frame.stack.size()) +
                                          " on the stack"));
    into.take_top(frame.stack, static_cast<size_t>(count));
    return {};
}

}  // namespace

Result<void, VMError> make_struct(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    values::StructRegistry& registry = vm.structs();
    auto descriptor = descriptor_at(frame, "MakeStruct", arg);
    if (!descriptor) return err(std::move(descriptor).error());
    auto head = read_struct_head(descriptor->get());
    if (!head) return err(std::move(head).error());

    // Owns the defaults from here on, so the early returns below need no cleanup of their own. The
    // values are off the operand stack by then, and a later error does not put them back.
    TakenWords defaults(registry);
    MORVEL_TRY(take_defaults("MakeStruct", frame, head->default_count, defaults));
    auto declared = read_field_declarations(head->fields);
    if (!declared) return err(std::move(declared).error());
    auto methods = make_methods(vm, frame, host, head->methods);
    if (!methods) return err(std::move(methods).error());
    auto fields = field_specs("MakeStruct", *declared, defaults);
    if (!fields) return err(std::move(fields).error());

    types::StructDefinition definition;
    // Copied rather than moved, because the name is needed again for the binding at the end.
    definition.name = head->name;
    definition.fields = std::move(*fields);
    definition.methods = std::move(methods->methods);
    definition.static_methods = std::move(methods->static_methods);
    definition.abstract_methods = std::move(methods->abstract_methods);
    definition.implements = std::move(head->implements);
    definition.bases = std::move(head->bases);
    auto index = types::define_struct_type(registry, vm.traits(), std::move(definition));
    if (!index) return err(definition_error(std::move(index).error()));

    // Built from the registry's finished record rather than from `definition`, which has been
    // moved away.
    py::Ref object = types::make_struct_type_object(registry.types[*index]);
    if (!object) return err(VMError::runtime_error(py::take_error_text()));
    // Links the type object's address to its registry index. This has to come before the next
    // line, which moves the reference out of `object`.
    vm.struct_type_objects.insert(object.get(), *index);
    return bind_type_name(vm, frame, host, head->name, std::move(object));
}

// Follows the same steps as make_struct up to the registration, then stops: no type object is made
// and no name is bound, so the name can be moved out of the head.
Result<void, VMError> make_trait(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    values::StructRegistry& registry = vm.structs();
    auto descriptor = descriptor_at(frame, "MakeTrait", arg);
    if (!descriptor) return err(std::move(descriptor).error());
    auto head = read_trait_head(descriptor->get());
    if (!head) return err(std::move(head).error());

    TakenWords defaults(registry);
    MORVEL_TRY(take_defaults("MakeTrait", frame, head->default_count, defaults));
    auto declared = read_field_declarations(head->fields);
    if (!declared) return err(std::move(declared).error());
    auto methods = make_methods(vm, frame, host, head->methods);
    if (!methods) return err(std::move(methods).error());
    auto fields = field_specs("MakeTrait", *declared, defaults);
    if (!fields) return err(std::move(fields).error());

    types::TraitDefinition trait;
    trait.name = std::move(head->name);
    trait.parents = std::move(head->implements);
    trait.fields = std::move(*fields);
    trait.methods = std::move(methods->methods);
    trait.static_methods = std::move(methods->static_methods);
    trait.abstract_methods = std::move(methods->abstract_methods);
    auto registered = types::register_trait(vm.traits(), std::move(trait), &registry);
    if (!registered) return err(value_fault_error(registered.error()));
    return {};
}

Result<void, VMError> make_enum(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    auto descriptor = descriptor_at(frame, "MakeEnum", arg);
    if (!descriptor) return err(std::move(descriptor).error());
    PyObject* tuple = descriptor->get();
    // The size is checked because PyTuple_GET_ITEM does no bounds check. Items after the second
    // are ignored. The items are borrowed, and `descriptor` keeps them alive.
    if (PyTuple_GET_SIZE(tuple) < 2) return err(VMError::runtime_error("MakeEnum: expected (name, variants) tuple"));
    auto name = read_text(PyTuple_GET_ITEM(tuple, 0));
    if (!name) return err(std::move(name).error());
    auto variants = read_text_tuple(PyTuple_GET_ITEM(tuple, 1));
    if (!variants) return err(std::move(variants).error());

    // Registration comes first because its index becomes the type object's id and the value stored
    // for that object in enum_type_objects.
    auto index = register_enum_type(vm.enums, *name, *variants, vm.symbols);
    if (!index) return err(VMError::runtime_error(std::move(index).error()));
    types::MorvelEnumType type = types::enum_type_init(*name, *variants);
    type.id = *index;
    py::Ref object = py::make_instance<types::MorvelEnumType>(std::move(type));
    if (!object) return err(VMError::runtime_error(py::take_error_text()));
    vm.enum_type_objects.insert(object.get(), *index);
    return bind_type_name(vm, frame, host, *name, std::move(object));
}

// Unlike structs and enums, a union gets no index in a VM table here; its type object is built
// straight from the name, parameters and variants.
Result<void, VMError> make_union(VM& vm, Frame& frame, Host& host, uint32_t arg) {
    auto descriptor = descriptor_at(frame, "MakeUnion", arg);
    if (!descriptor) return err(std::move(descriptor).error());
    PyObject* tuple = descriptor->get();
    if (PyTuple_GET_SIZE(tuple) < 3)
        return err(VMError::runtime_error("MakeUnion: expected (name, type_params, variants) tuple"));
    auto name = read_text(PyTuple_GET_ITEM(tuple, 0));
    if (!name) return err(std::move(name).error());
    auto params = read_text_tuple(PyTuple_GET_ITEM(tuple, 1));
    if (!params) return err(std::move(params).error());
    PyObject* specs = PyTuple_GET_ITEM(tuple, 2);
    if (!PyTuple_Check(specs)) return err(VMError::runtime_error(py::not_instance_text(specs, "tuple")));

    // Each spec is a pair of a variant name and a tuple of field names: (("A", ("x", "y")), ("B",
    // ())) gives A with two fields and B with none. An empty outer tuple gives no variants.
    std::vector<types::UnionVariantSpec> variants;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(specs); ++i) {
        PyObject* spec = PyTuple_GET_ITEM(specs, i);
        // The tuple check must come before the size and item macros, which assume a tuple and do
        // not test for one.
        if (!PyTuple_Check(spec))
            return err(VMError::runtime_error("MakeUnion: bad variant: " + py::not_instance_text(spec, "tuple")));
        if (PyTuple_GET_SIZE(spec) < 2) return err(VMError::runtime_error("MakeUnion: variant tuple too small"));
        auto variant = read_text(PyTuple_GET_ITEM(spec, 0));
        if (!variant) return err(std::move(variant).error());
        PyObject* fields = PyTuple_GET_ITEM(spec, 1);
        if (!PyTuple_Check(fields))
            return err(VMError::runtime_error("MakeUnion: bad fields: " + py::not_instance_text(fields, "tuple")));
        auto field_names = read_text_tuple(fields);
        if (!field_names) return err(std::move(field_names).error());
        variants.push_back(types::UnionVariantSpec{std::move(*variant), std::move(*field_names)});
    }
    auto object = types::make_union_type(*name, std::move(*params), variants);
    if (!object) return err(VMError::runtime_error(py::take_error_text()));
    MORVEL_TRY(bind_type_name(vm, frame, host, *name, std::move(*object)));
    // Pushed only once the name is bound, so a failed definition leaves the operand stack as it
    // was.
    frame.stack.push(Value::nil());
    return {};
}

}  // namespace morvel::vm::ops
