// Spare texts: the short ASCII strs that f-strings make for their int parts and drop as soon as
// BuildString has copied them. Instead of freeing such a str and allocating the next one, the
// VM keeps a few per length and writes the next digits into one. A str is kept only when
// nothing but the VM held it (its last reference, exact type, compact ASCII, not interned), so
// no program can see it change; its cached hash is reset when it is reused. Both sides run with
// the GIL held, which guards the spares; they are forgotten when the interpreter finalises.
#pragma once

#include <Python.h>

#include <cstddef>

namespace morvel::vm::ops {

// The longest text kept: the digits of any int word with its sign.
constexpr size_t kMaxSpareTextLength = 20;

// A str of `length` ASCII characters whose text the caller writes next: a spare one when there
// is one, else a new one; null with a Python exception set on failure.
PyObject* ascii_text_to_fill(size_t length);

// Takes the last reference of a part BuildString has copied: kept as a spare when it can be,
// dropped otherwise.
void give_back_joined_part(PyObject* owned);

// How many spares are kept now (for tests).
size_t spare_text_count();

}  // namespace morvel::vm::ops
