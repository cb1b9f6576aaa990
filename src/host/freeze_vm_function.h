// A compiled function in the form a worker process can run it from: the body's code bytes kept
// by the compiler, its captured variables frozen, its parameter names. Only a VMFunction whose
// code carries body bytes and whose captured values all freeze has one. The globals its code
// reads go along as captured variables too, so that a worker sees them as the calling program
// did when the batch started; a function or a module among them means no frozen form.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "ir/binary_writer.h"

namespace morvel::hosts {

class Globals;

struct FrozenFunction {
    ir::ByteBuffer code;                          // 0x01 + the body's compact IR
    std::vector<std::string> captured_names;      // in the closure's order
    std::vector<ir::ByteBuffer> captured_values;  // each in the frozen binary form
    std::vector<std::string> names;               // the parameter names
};

// Nothing for anything but a VMFunction with body bytes whose captured values can be frozen and
// whose read globals are no functions or modules without a frozen form.
// Leaves no exception set.
std::optional<FrozenFunction> freeze_vm_function(PyObject* function, const Globals* globals = nullptr);

}  // namespace morvel::hosts
