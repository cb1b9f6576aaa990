/*
 * Fills a Python module with values describing the process. Helpers build a list, a dict and an
 * exit function from process_info's results or from compiled Python, each returning a new
 * reference, or null with an exception set; add_sys_attributes hands them to module_add one at a
 * time. Values are taken when the attributes are added, so later changes to the process
 * environment do not show in environ.
 */
#include "plugins/sys/python/sys_module_attributes.h"

#include <string>
#include <string_view>

#include "plugins/sys/process_info.h"
#include "plugins/sys/sys_plugin.h"
#include "python/module.h"
#include "python/ref.h"

namespace morvel::plugins::sys {

namespace {

namespace py = morvel::py;

PyObject* text_object(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* arguments_list() {
    py::Ref list = py::Ref::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const std::string& argument : process_arguments()) {
        py::Ref item = py::Ref::steal(text_object(argument));
        if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
    }
    return list.release();
}

PyObject* environment_dict() {
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [name, value] : process_environment()) {
        py::Ref key = py::Ref::steal(text_object(name));
        py::Ref item = py::Ref::steal(text_object(value));
        // A name that occurs twice keeps its last value.
        if (!key || !item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return nullptr;
    }
    return dict.release();
}

// The exit lambda is evaluated with globals of its own holding only the real builtins, so a
// program's __main__ can neither break it nor change what SystemExit means.
PyObject* exit_function() {
    py::Ref builtins = py::Ref::steal(PyImport_ImportModule("builtins"));
    py::Ref globals = py::Ref::steal(PyDict_New());
    if (!builtins || !globals || PyDict_SetItemString(globals.get(), "__builtins__", builtins.get()) < 0) return nullptr;
    // In Python, raise is a statement and cannot stand in a lambda, so a generator's throw raises
    // SystemExit instead.
    py::Ref code = py::Ref::steal(
        Py_CompileString("lambda code=0: (_ for _ in ()).throw(SystemExit(code))", "<string>", Py_eval_input));
    if (!code) return nullptr;
    // The returned function holds its own reference to globals, so the dict outlives this Ref.
    return PyEval_EvalCode(code.get(), globals.get(), globals.get());
}

}  // namespace

// The first failed add returns at once: later values are never built, and attributes already added
// are not removed here.
int add_sys_attributes(PyObject* module) {
    if (py::module_add(module, "argv", arguments_list()) < 0) return -1;
    if (py::module_add(module, "environ", environment_dict()) < 0) return -1;
    if (py::module_add(module, "executable", text_object(executable_path())) < 0) return -1;
    if (py::module_add(module, "version", PyUnicode_FromString(kSysVersion)) < 0) return -1;
    if (py::module_add(module, "platform", PyUnicode_FromString("linux")) < 0) return -1;
    if (py::module_add(module, "cpu_count", PyLong_FromLongLong(available_cpu_count())) < 0) return -1;
    return py::module_add(module, "exit", exit_function());
}

}  // namespace morvel::plugins::sys
