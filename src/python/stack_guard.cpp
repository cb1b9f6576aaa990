/*
 * Admits a recursion level only if the native stack has room and then Python's own recursion
 * counter agrees.
 */
#include "python/stack_guard.h"

#include "base/native_stack.h"

#include <string>

namespace morvel::py {

bool enter_native_level(const char* where) {
    if (!base::native_stack_has_room()) {
        // Fails before the counter is touched, so there is nothing for leave_native_level() to
        // undo.
        PyErr_SetString(PyExc_RecursionError, (std::string("maximum recursion depth exceeded") + where).c_str());
        return false;
    }
    return Py_EnterRecursiveCall(where) == 0;
}

void leave_native_level() { Py_LeaveRecursiveCall(); }

}  // namespace morvel::py
