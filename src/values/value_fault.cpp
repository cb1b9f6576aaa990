/*
 * Gives each fault of the value layer its fixed diagnostic text; the views point at string
 * literals, so they stay valid for the whole run.
 */
#include "values/value_fault.h"

namespace morvel::values {

std::string_view value_fault_text(ValueFault fault) {
    // Without a default label, a compiler that warns about unhandled enumerators points here when
    // a fault is added.
    switch (fault) {
        case ValueFault::ObjectTableDeadHandle: return "ObjectTable: dead handle";
        case ValueFault::ObjectTableFailed: return "ObjectTable: unusable after an interrupted update";
        case ValueFault::ObjectTableFull: return "ObjectTable: no free handle left";
        case ValueFault::StructDeadHandleIncref: return "StructRegistry: dead handle on incref";
        case ValueFault::StructDeadHandleDecref: return "StructRegistry: dead handle on decref";
        case ValueFault::StructHandleOutOfRange: return "StructRegistry: handle out of range";
        case ValueFault::StructRegistryFull: return "StructRegistry: no free slot left";
        case ValueFault::NoCurrentStructRegistry: return "StructRegistry: no registry is current";
        case ValueFault::UnknownTag: return "Value: unknown tag";
        case ValueFault::PythonRaised: return "Python exception raised";
    }
    // Reached only by a byte that names no enumerator, such as a ValueFault cast from 200.
    return "Value: unknown fault";
}

}  // namespace morvel::values
