// The set-up's import builtin needs the host package's module loader: test binaries find the
// package in the source tree.
#pragma once

#include <Python.h>

#include <filesystem>
#include <string>

inline void put_host_package_on_path() {
    static bool done = false;
    if (done) return;
    done = true;
    const std::string package = (std::filesystem::path(__FILE__).parent_path() / "../../../package").lexically_normal();
    PyObject* path = PySys_GetObject("path");  // borrowed
    PyObject* entry = PyUnicode_FromString(package.c_str());
    if (path != nullptr && entry != nullptr) PyList_Insert(path, 0, entry);
    Py_XDECREF(entry);
}
