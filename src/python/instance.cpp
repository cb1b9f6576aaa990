/*
 * Reports use or destruction of a thread-bound object on a thread that did not create it.
 */
#include "python/instance.h"

#include <string>

#include "python/panic.h"

namespace morvel::py {

Raised raise_sent_to_another_thread(const char* type_path) {
    return raise_panic(std::string(type_path) + " is unsendable, but sent to another thread");
}

void report_dropped_on_another_thread(const char* type_path) {
    // Destruction can happen while an exception is propagating; it is set aside here and restored
    // after the report.
    PyObject* pending = PyErr_GetRaisedException();
    PyErr_SetString(PyExc_RuntimeError,
                    (std::string(type_path) + " is unsendable, but is being dropped on another thread").c_str());
    PyErr_WriteUnraisable(nullptr);
    PyErr_SetRaisedException(pending);
}

}  // namespace morvel::py
