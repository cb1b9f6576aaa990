// PythonObjectHost: the part of a host that works on the Python forms of words — operators,
// attributes, items and membership — as every host of this engine provides it. A host derives
// from it and adds its globals and context.
#pragma once

#include "exec/vm/ops/python_access.h"
#include "exec/vm/ops/python_operators.h"
#include "runtime/host.h"
#include "runtime/python_values.h"

namespace morvel::vm::ops {

class PythonObjectHost : public Host {
public:
    Result<values::Value, VMError> binary_op(HostOperator op, values::Value left, values::Value right) override {
        return python_binary_op(op, left, right);
    }
    Result<values::Value, VMError> get_attr(values::Value object, std::string_view name) override {
        return python_get_attr(object, name);
    }
    Result<void, VMError> set_attr(values::Value object, std::string_view name, values::Value value) override {
        return python_set_attr(object, name, value);
    }
    Result<values::Value, VMError> get_item(values::Value object, values::Value key) override {
        return python_get_item(object, key);
    }
    Result<void, VMError> set_item(values::Value object, values::Value key, values::Value value) override {
        return python_set_item(object, key, value);
    }
    Result<values::Value, VMError> contains(values::Value item, values::Value container) override {
        return python_contains(item, container);
    }
    Result<PyObject*, VMError> get_iter(PyObject* iterable) override {
        PyObject* iterator = PyObject_GetIter(iterable);
        if (iterator == nullptr) return err(take_python_error());
        return iterator;
    }
};

}  // namespace morvel::vm::ops
