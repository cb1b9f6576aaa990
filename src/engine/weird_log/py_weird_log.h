// The module functions log_weird_error_py and is_weird_log_enabled of morvel._zolt.
#pragma once

#include <Python.h>

namespace morvel::engine::weird_log {

int register_weird_log_module_items(PyObject* module);

}  // namespace morvel::engine::weird_log
