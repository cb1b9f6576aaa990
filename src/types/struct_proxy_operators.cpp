// The operator slots of MorvelStruct. Without rows here a proxy has Python's defaults: no
// arithmetic, identity comparison and identity hashing.
#include "types/struct_proxy_operators.h"

namespace morvel::types {

std::span<const py::Slot> struct_proxy_operator_slots() { return {}; }

}  // namespace morvel::types
