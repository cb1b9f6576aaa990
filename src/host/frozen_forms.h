// How the host turns words and Python objects into frozen values and back for the worker
// processes. The conversions live in the engine above this layer, which installs them when
// the engine module starts; until then nothing freezes, and process batches take the path
// that needs no frozen values.
#pragma once

#include <Python.h>

#include "ir/binary_writer.h"
#include "ir/frozen_value.h"
#include "python/errors.h"
#include "python/ref.h"
#include "values/value.h"

namespace morvel::hosts {

struct FrozenForms {
    // Appends the word's frozen binary form; false (with `out` as it was and no exception
    // left set) when the word has none.
    bool (*word_into)(values::Value word, ir::ByteBuffer& out) = nullptr;
    // The same for a Python object.
    bool (*object_into)(PyObject* object, ir::ByteBuffer& out) = nullptr;
    // A new Python object for the frozen value, or an exception.
    py::PyResult<py::Ref> (*to_object)(const ir::FrozenValue& value) = nullptr;
};

void install_frozen_forms(const FrozenForms& forms);
const FrozenForms& frozen_forms();

}  // namespace morvel::hosts
