/*
 * Fills the table of small ints, where entry i holds i - 5; filled entries are skipped, so a call
 * after a failure resumes there.
 */
#include "runtime/python_small_ints.h"

namespace morvel::vm::detail {

PyObject* g_small_ints[kSmallIntCount] = {};

bool fill_small_ints() {
    for (size_t i = 0; i < kSmallIntCount; ++i) {
        if (g_small_ints[i] != nullptr) continue;
        PyObject* number = PyLong_FromLongLong(static_cast<long long>(i) + kSmallIntLow);
        if (number == nullptr) {
            PyErr_Clear();
            return false;
        }
        g_small_ints[i] = number;
    }
    return true;
}

}  // namespace morvel::vm::detail
