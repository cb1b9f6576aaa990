// Struct instances made by calling their type, and the `init` frame that follows.
#include "exec/vm/struct_instantiation.h"

#include "exec/vm/python_calls.h"
#include "exec/vm/super_proxy_support.h"
#include "objects/types/struct_builder.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/struct_registry.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvel::vm {

using values::StructRegistry;
using values::StructType;
using values::Value;

namespace {

// Field words being gathered for a new instance: given back unless handed to the registry.
class PendingFields {
public:
    PendingFields(StructRegistry& registry, size_t count) : registry_(registry), words_(count, Value::nil()) {}
    ~PendingFields() {
        for (Value word : words_) vm_value_discard(registry_, word);
    }
    PendingFields(const PendingFields&) = delete;
    PendingFields& operator=(const PendingFields&) = delete;

    Value& operator[](size_t i) { return words_[i]; }
    // Stores an owned word in field i, giving back the one it replaces.
    void put(size_t i, Value owned) { vm_value_discard(registry_, std::exchange(words_[i], owned)); }
    values::FieldArray release() { return std::move(words_); }

private:
    StructRegistry& registry_;
    std::vector<Value> words_;
};

Result<const StructType*, VMError> type_at(StructRegistry& registry, uint32_t type_index) {
    if (type_index >= registry.types.size()) {
        return err(VMError::internal_fault("struct type object names unknown type " +
                                          std::to_string(type_index)));
    }
    const StructType& type = registry.types[type_index];
    auto open = types::check_abstract_struct(type);
    if (!open) return err(VMError::runtime_error(std::move(open).error()));
    return &type;
}

// A copy of the field's default with a count of its own (nil for a field without one).
Result<Value, VMError> default_copy(StructRegistry& registry, const values::FieldSpec& field) {
    if (!field.has_default) return Value::nil();
    MORVEL_TRY(vm_value_retain(registry, field.default_value));
    return field.default_value;
}

VMError too_many_arguments(const StructType& type, size_t given) {
    return VMError::type_error(type.name + "() takes " + std::to_string(type.fields.size()) +
                               " argument(s) but " + std::to_string(given) + " were given");
}

VMError missing_field(const StructType& type, const values::FieldSpec& field) {
    return VMError::type_error(type.name + "() missing required argument: '" + field.name + "'");
}

// `init` from the type's methods, as a new reference (null when the type has none).
constexpr std::string_view kInitMethod = "init";

Result<py::Ref, VMError> init_method(const StructType& type) {
    const values::ObjectRef* method = type.methods.find(kInitMethod);
    if (method == nullptr) return py::Ref();
    auto object = method->object();
    if (!object) return err(value_fault_error(object.error()));
    return py::Ref::steal(*object);
}

// Allocates the instance and runs `init` on it.
Result<bool, VMError> finish_instance(VM& vm, FramePtr& current, const StructType& type, uint32_t type_index,
                                      PendingFields& fields) {
    auto init = init_method(type);
    if (!init) return err(std::move(init).error());
    auto slot = values::struct_registry_alloc(vm.structs(), type_index, fields.release());
    if (!slot) return err(value_fault_error(slot.error()));
    return call_struct_method(vm, current, Value::struct_slot(*slot), init->get(), kInitMethod);
}

}  // namespace

Result<bool, VMError> instantiate_struct(VM& vm, FramePtr& current, uint32_t type_index, TakenWords& args) {
    StructRegistry& registry = vm.structs();
    auto found = type_at(registry, type_index);
    if (!found) return err(std::move(found).error());
    const StructType& type = **found;
    const size_t given = args.words().size();
    const size_t field_count = type.fields.size();
    // The first required field no argument reaches is named, as in the keyword form and on the
    // tree-walking executor; a required field after an optional one counts too.
    for (size_t i = given; i < field_count; ++i) {
        if (!type.fields[i].has_default) return err(missing_field(type, type.fields[i]));
    }
    if (given > field_count) return err(too_many_arguments(type, given));

    PendingFields fields(registry, field_count);
    std::vector<Value>& words = args.words();
    for (size_t i = 0; i < given; ++i) fields[i] = std::exchange(words[i], Value::nil());
    for (size_t i = given; i < field_count; ++i) {
        auto copy = default_copy(registry, type.fields[i]);
        if (!copy) return err(std::move(copy).error());
        fields[i] = *copy;
    }
    return finish_instance(vm, current, type, type_index, fields);
}

Result<bool, VMError> instantiate_struct_with_keywords(VM& vm, FramePtr& current, uint32_t type_index,
                                                       TakenWords& positional, TakenWords& keyword_values,
                                                       PyObject* names) {
    StructRegistry& registry = vm.structs();
    auto found = type_at(registry, type_index);
    if (!found) return err(std::move(found).error());
    const StructType& type = **found;
    const size_t given = positional.words().size();
    const size_t field_count = type.fields.size();
    if (given > field_count) return err(too_many_arguments(type, given));

    PendingFields fields(registry, field_count);
    std::vector<bool> filled(field_count, false);
    std::vector<Value>& words = positional.words();
    for (size_t i = 0; i < given; ++i) {
        fields[i] = std::exchange(words[i], Value::nil());
        filled[i] = true;
    }

    std::vector<Value>& values = keyword_values.words();
    const size_t keyword_count = std::min<size_t>(values.size(), static_cast<size_t>(PyTuple_GET_SIZE(names)));
    for (size_t k = 0; k < keyword_count; ++k) {
        Py_ssize_t length = 0;
        const char* text = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(names, static_cast<Py_ssize_t>(k)), &length);
        if (text == nullptr) return err(take_python_error());
        const std::string_view name(text, static_cast<size_t>(length));
        size_t position = 0;
        while (position < field_count && type.fields[position].name != name) ++position;
        if (position == field_count) {
            return err(VMError::type_error(type.name + "() got an unexpected keyword argument '" + std::string(name) +
                                           "'"));
        }
        // A later keyword for the same field, or one for a field given positionally, wins.
        fields.put(position, std::exchange(values[k], Value::nil()));
        filled[position] = true;
    }

    for (size_t i = 0; i < field_count; ++i) {
        const values::FieldSpec& field = type.fields[i];
        if (!filled[i]) {
            auto copy = default_copy(registry, field);
            if (!copy) return err(std::move(copy).error());
            fields[i] = *copy;
        }
        // Only a positional nil counts as given for a required field.
        if (!field.has_default && i >= given && fields[i].is_nil()) {
            return err(missing_field(type, field));
        }
    }
    return finish_instance(vm, current, type, type_index, fields);
}

Result<bool, VMError> call_struct_method(VM& vm, FramePtr& current, Value instance, PyObject* method,
                                         std::string_view method_name) {
    StructRegistry& registry = vm.structs();
    // The instance is the calling expression's value whether or not the method runs.
    current->stack.push(instance);
    if (method == nullptr) return false;
    auto carried = vm_code_of(method, registry);
    if (!carried) return err(std::move(carried).error());
    if (!*carried) return false;

    // The instance is the one argument, bound as a plain call binds: into the first local when
    // there is one, defaults after it, and a further required parameter fails the call.
    const compiler::CodeObject& code = *(*carried)->code;
    if (code.required_args() > 1) return err(missing_argument(code, 1));
    FramePtr callee = frame_from_pool(vm.frame_pool, std::move((*carried)->code));
    if (!callee->locals.empty()) {
        MORVEL_TRY(vm_value_retain(registry, instance));
        callee->locals[0] = instance;
    }
    callee->closure = std::move((*carried)->closure);
    callee->discard_result = true;
    callee->marks.needs_full_return = true;
    auto bound = fill_missing_defaults(*callee->code, callee->locals, 1, registry);
    if (bound) bound = prepare_super_proxy(vm, instance, std::nullopt, *callee, method_name);
    if (!bound) {
        frame_release(vm.frame_pool, std::move(callee), registry);
        return err(std::move(bound).error());
    }
    // Return takes a call record off for every frame it ends; this one records `init` too.
    MORVEL_TRY(start_frame(vm, current, std::move(callee)));
    return true;
}

}  // namespace morvel::vm
