// The value of `super` inside a struct method: which ancestor methods it reaches for a receiver
// (the receiver's method resolution order after the method's defining type, or after the
// receiver's own type, the first definition of each name winning), and the SuperProxy object a
// method frame resolves `super` through.
#pragma once

#include "base/result.h"
#include "exec/vm/frame.h"
#include "exec/vm/vm.h"
#include "runtime/vm_error.h"
#include "values/ordered_map.h"
#include "values/struct_type.h"
#include "values/value.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace morvel::vm {

// The ancestors' methods in resolution order, and for each name the type that defines it.
struct SuperMethods {
    values::MethodTable methods;
    values::OrderedMap<std::string> sources;
};

// The methods `super` reaches from a method of `defining_type` (none: of `own` itself) on an
// instance of `own`, each with the type that defines it. Types are looked up by name, newest
// first; unknown names are skipped. A type without bases, or an order that has nothing left
// after the start, gives an empty table.
SuperMethods collect_super_methods(std::span<const values::StructType> types, const values::StructType& own,
                                   std::optional<std::string_view> defining_type);

// The type among `own` and its ancestors that defines the method `name` of `own`'s table: the
// furthest one along the resolution order whose table holds the very same function (an
// inherited entry is the ancestor's own). None when `own` has no such method.
std::optional<std::string> method_definer(std::span<const values::StructType> types, const values::StructType& own,
                                          std::string_view name);

// Sets the callee frame's `super` proxy for a method called on `receiver` (a struct word, or a
// Python object word standing for a struct proxy) that was found in `defining_type`. Without a
// defining type, a `method_name` names the method of the receiver's table that runs, and its
// definer is the start, so that `super` inside an inherited method never finds that method
// again. Receivers of other kinds, and types with nothing above the start, leave the frame
// without one. The proxy is only made when the callee's code can read `super` at all.
Result<void, VMError> prepare_super_proxy(VM& vm, values::Value receiver, std::optional<std::string_view> defining_type,
                                          Frame& callee, std::string_view method_name = {});

// Whether the code names `super`, the only way a frame can read its proxy.
bool code_reads_super(const compiler::CodeObject& code);

}  // namespace morvel::vm
