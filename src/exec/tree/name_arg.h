// Name as a parameter type of bound functions: a str argument (subclasses included) becomes a
// Name; anything else fails with the binding layer's TypeError naming the argument.
#pragma once

#include <utility>

#include "exec/tree/name.h"
#include "python/convert.h"

namespace morvel::py {

template <>
struct Arg<scope::Name> {
    static constexpr ParamType type{};
    scope::Name value;
    bool load(PyObject* object) {
        auto name = scope::Name::from_object(object);
        if (!name.ok()) return false;
        value = std::move(name).value();
        return true;
    }
    scope::Name get() { return std::move(value); }
};

}  // namespace morvel::py
