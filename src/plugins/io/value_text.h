// The text the io plugin's native functions print for a value word: value_text for a value on
// its own, element_text for one shown inside a collection (a str quoted). Neither fails nor
// changes the value.
#pragma once

#include <string>

#include "abi/value.h"

namespace morvel::plugins::io {

std::string value_text(abi::Value value);
std::string element_text(abi::Value value);

// The float text: "inf", "-inf", "nan"; one decimal for whole numbers below 1e16; otherwise the
// shortest digits that read back as the same double, without an exponent.
std::string float_text(double x);

}  // namespace morvel::plugins::io
