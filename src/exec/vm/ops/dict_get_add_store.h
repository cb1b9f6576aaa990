// The step of a DictGetAddStore group (bytecode/dict_get_add_store.h), `d[k] = d.get(k, default)
// + step`, on an exact dict with an int-word key or an exact str key: the dict and the key are
// read where they lie (the local, the constant), the key's Python form is made once, and the
// lookup and the store are the PyDict_GetItemWithError and PyDict_SetItem the group's CallMethod
// and SetItem make, in that order, with the same key; the default, the step and a found compact
// int are added as ints. No word is pushed or counted, so nothing the program sees differs: the
// key's hash and a colliding key's __eq__ run in both look-ups as before (an int's or a str's
// hash runs no code), and a value found that is no compact int is handed to the group's public
// LoadConst, Add and SetItem as the word its get gave.
#pragma once

#include "base/result.h"
#include "bytecode/instruction.h"
#include "exec/vm/frame.h"
#include "runtime/vm_error.h"
#include "values/struct_registry.h"

#include <cstdint>
#include <optional>

namespace morvel::vm::ops {

struct DictGetAddStoreStep {
    enum class Outcome : uint8_t {
        Declined,  // not served: nothing changed, the members run as public instructions
        Done,      // the members before `member` ran; `member` runs next as a public instruction
                   // (past the group when the store ran, the step's LoadConst when the value
                   // found goes on through the public Add and SetItem, the dict, the key and that
                   // value pushed as the get leaves them)
        Failed,    // the member at `member` failed with the error given
    };
    Outcome outcome = Outcome::Declined;
    uint32_t member = 0;
};

// `members` are the group's nine run-form instructions; the caller holds the GIL.
DictGetAddStoreStep dict_get_add_store(values::StructRegistry& registry, Frame& frame,
                                       const compiler::Instruction* members, std::optional<VMError>& failure);

}  // namespace morvel::vm::ops
