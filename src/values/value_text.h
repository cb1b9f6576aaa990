// The diagnostic text of a word (its debug form, used inside the VM's error texts): numbers as
// the language writes them, table-backed words by kind and index.
#pragma once

#include "values/value.h"

#include <string>

namespace morvel::values {

void append_debug_text(std::string& out, Value v);
std::string debug_text(Value v);

// Shortest digits that read back to the same double, plain notation without exponent, no
// fractional part when integral (1.0 is "1", -0.0 is "-0"); "NaN", "inf", "-inf".
void append_plain_double(std::string& out, double d);

}  // namespace morvel::values
