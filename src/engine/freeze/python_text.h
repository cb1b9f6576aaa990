// Text of Python objects for the frozen form: UTF-8 with lone surrogates replaced, and type
// names for messages. The caller holds the GIL.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

namespace morvel::engine {

// The UTF-8 text of a str object: viewed in place when it has no lone surrogates, else built
// in `scratch` with each surrogate replaced by U+FFFD. False with an exception set on failure.
bool utf8_of(PyObject* text, std::string& scratch, std::string_view& out);

// __name__ of the object's type.
std::string type_name_of(PyObject* object);

}  // namespace morvel::engine
