// Failures of the value layer: broken ownership invariants of the tables (internal errors, which
// the engine reports as "WeirdError: ..."), table limits, and a Python exception raised while a
// Python-backed value was tested for truth.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvel::values {

enum class ValueFault : uint8_t {
    ObjectTableDeadHandle,       // a handle beyond the table or naming an empty slot
    ObjectTableFailed,           // an earlier update was interrupted; the table is unusable
    ObjectTableFull,             // all 2^32 handles are in use
    StructDeadHandleIncref,      // increment of a free slot
    StructDeadHandleDecref,      // decrement of a free slot
    StructHandleOutOfRange,      // a handle beyond the registry's slot table
    StructRegistryFull,          // all 2^32 slots are in use
    NoCurrentStructRegistry,     // an operation that needs the thread's registry found none
    UnknownTag,                  // a boxed word with a tag the engine never makes (9-15)
    PythonRaised,                // a Python exception is set on this thread
};

// The fixed text of each fault.
std::string_view value_fault_text(ValueFault fault);

// True for faults that only a broken invariant reaches (reported as internal errors); false for
// a raised Python exception and for exhausted tables.
constexpr bool value_fault_is_internal(ValueFault fault) {
    switch (fault) {
        case ValueFault::ObjectTableFull:
        case ValueFault::StructRegistryFull:
        case ValueFault::PythonRaised:
            return false;
        default:
            return true;
    }
}

}  // namespace morvel::values
