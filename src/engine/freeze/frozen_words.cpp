// The word conversions: immediates by their bit patterns, everything else through Python.
#include "engine/freeze/frozen_words.h"

#include <Python.h>

#include "engine/freeze/frozen_python.h"
#include "runtime/python_values.h"
#include "values/object_table.h"
#include "values/value_ops.h"

namespace morvel::engine {

// Numbers, bools and nil convert from the word or node alone; everything else goes through
// python_to_frozen or frozen_to_python. The two directions fail differently: value_to_frozen
// answers nullopt and leaves no exception pending from the conversion, while frozen_to_value moves
// the pending Python exception into its VMError.
std::optional<ir::FrozenValue> value_to_frozen(values::Value value) {
    using values::Tag;
    // The switch below has no case for doubles, so they are settled before the tag is read.
    if (value.is_double()) return ir::FrozenValue::make_float(value.as_double());
    switch (static_cast<Tag>(value.raw_tag())) {
    case Tag::Int: return ir::FrozenValue::make_int(value.as_int());
    case Tag::Bool: return ir::FrozenValue::make_bool(value.as_bool());
    case Tag::Nil: return ir::FrozenValue::none();
    case Tag::PyObject: {
        // The table's lock is held only inside get(); Python code runs after it is let go.
        auto object = values::object_table().get(value.index());
        if (!object) return std::nullopt;
        // Held until the conversion ends, since str() of a str subclass may run code that drops
        // other references.
        py::Ref held = py::Ref::steal(*object);
        auto frozen = python_to_frozen(held.get());
        if (!frozen.ok()) {
            // Nullopt is the whole answer; an exception left pending would surface in some later,
            // unrelated Python call.
            PyErr_Clear();
            return std::nullopt;
        }
        return std::move(frozen).value();
    }
    default: return std::nullopt;
    }
}

Result<values::Value, vm::VMError> frozen_to_value(const ir::FrozenValue& node) {
    switch (node.tag()) {
    case ir::FrozenTag::Int: return values::value_from_i64(node.as_int());
    case ir::FrozenTag::Float: return values::Value::from_double(node.as_float());
    case ir::FrozenTag::Bool: return values::Value::boolean(node.as_bool());
    case ir::FrozenTag::None: return values::Value::nil();
    default: break;
    }
    auto object = frozen_to_python(node);
    if (!object.ok()) return err(vm::take_python_error());
    return vm::value_from_python(object.value().get());
}

}  // namespace morvel::engine
