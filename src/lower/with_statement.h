// The lowering of with statements into assignments, method calls, two nested try operations
// and if tests, and its helpers. The rest of the system never sees a with statement.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ir/ir.h"

namespace morvel::frontend {

// Numbers the hidden names of every with binding lowered in the process. Shared by all
// threads and never reset, so no two bindings of one process share a hidden name.
extern std::atomic<uint64_t> with_counter;

// SetLocals [Tuple [Ref name], value, Bool false], the Op at the given bytes, the Ref hidden.
ir::IR make_set_local(uint64_t start_byte, uint64_t end_byte, std::string_view name, ir::IR value);

// A call of method `method` on the hidden variable `object`: Call (GetAttr [Ref object,
// String method]) [args]; the Call and the GetAttr at the given bytes.
ir::IR make_method_call(uint64_t start_byte, uint64_t end_byte, std::string_view object, std::string_view method,
                        std::vector<ir::IR> args);

}  // namespace morvel::frontend
