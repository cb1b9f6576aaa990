// The never-stored local a call instruction finds as its callee, found again from the bytecode,
// so the call fails with the NameError a read of that name means, not as a call of None.
#pragma once

#include "bytecode/code_object.h"
#include "exec/vm/frame.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace morvel::vm {

struct UnboundCallee {
    std::string_view name;
    std::size_t load_index;  // the callee's LoadLocal, where a read of the name fails
};

// `values_above`: how many words of the call lie above its callee. The callee's LoadLocal is
// found by following the call's operands back to it (their branches too, none leaving them);
// the local must still hold the never-stored word. Nothing when either does not hold, and the
// call then fails as before.
std::optional<UnboundCallee> unbound_callee(const compiler::CodeObject& code, const LocalWindow& locals,
                                      std::size_t call_index, uint64_t values_above);

}  // namespace morvel::vm
