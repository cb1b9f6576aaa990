// tp_getattro for classes whose instances answer names that Python's own lookup does not find:
// the class's attributes first (any error but AttributeError passes), then the class's answer
// for the name, read under a shared borrow of the instance.
#pragma once

#include "python/bind.h"
#include "python/borrow.h"
#include "python/type_object.h"

#include <Python.h>

#include <string_view>

namespace morvel::py {

// `answer(const T&, std::string_view name)` returns a new reference, or null with an exception
// set. `argument` names the name in a conversion error.
template <typename T, typename Answer>
PyObject* getattr_with_fallback(PyObject* self, PyObject* name, const char* argument, Answer&& answer) {
    return detail::guarded(
        [&]() -> PyObject* {
            PyObject* ordinary = PyObject_GenericGetAttr(self, name);
            if (ordinary != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) return ordinary;
            PyErr_Clear();
            Arg<std::string_view> key;
            if (!detail::load_named(key, name, argument)) return nullptr;
            auto* instance = instance_of<T>(self);
            SharedBorrow borrow;
            if (!borrow.acquire(instance->header.borrow)) return nullptr;
            return answer(instance->value(), key.get());
        },
        nullptr);
}

}  // namespace morvel::py
