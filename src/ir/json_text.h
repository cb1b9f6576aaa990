// The token texts shared by the JSON writers of the IR: quoted strings, integers and floats.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvel::ir {

// Double quotes around the text; \" \\ \b \t \n \f \r, other bytes below 0x20 as \u00xx, every
// other byte (DEL and UTF-8 sequences included) unchanged.
void append_json_string(std::string& out, std::string_view text);

void append_json_int(std::string& out, int64_t value);
void append_json_uint(std::string& out, uint64_t value);

// Shortest round-trip digits. Plain notation with a point while the first significant digit's
// decimal exponent is within -5..15 (1.0, 0.00001, 1000000000000000.0), scientific outside it
// (1e+16, 2.5e-7); null for NaN and the infinities.
void append_json_float(std::string& out, double value);

}  // namespace morvel::ir
