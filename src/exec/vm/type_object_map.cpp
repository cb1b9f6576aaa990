// The identity map of user-type objects.
#include "exec/vm/type_object_map.h"

namespace morvel::vm {

void TypeObjectMap::insert(PyObject* object, uint32_t index) {
    auto [at, added] = entries_.try_emplace(object);
    if (added) at->second.object = py::Ref::borrow(object);
    at->second.index = index;
}

}  // namespace morvel::vm
