// The _patterntest module, built for the tests only: the dict form of compiled pattern records
// read into records and written back, so that Python tests see what a code object would keep.
#include <Python.h>

#include "python/binding.h"
#include "runtime/pattern_dict_form.h"

namespace {

namespace py = morvel::py;

// The list of dict forms that the records read from `patterns` give when written again.
py::PyResult<py::Ref> round_trip(PyObject* patterns) {
    MORVEL_TRY_ASSIGN(auto records, morvel::vm::patterns_from_list(patterns));
    return morvel::vm::patterns_to_list(records);
}

// One record read from its dict and written again.
py::PyResult<py::Ref> round_trip_one(PyObject* pattern) {
    MORVEL_TRY_ASSIGN(auto record, morvel::vm::pattern_from_dict(pattern));
    return morvel::vm::pattern_to_dict(record);
}

constexpr py::Function functions[] = {
    py::function<&round_trip>("round_trip",
                              "round_trip(patterns)\n--\n\nRead a list of pattern dicts into records and write them back."),
    py::function<&round_trip_one>("round_trip_one",
                                  "round_trip_one(pattern)\n--\n\nRead one pattern dict into a record and write it back."),
};

int patterntest_exec(PyObject* module) { return py::module_add_functions(module, functions); }

py::ModuleShell patterntest_module{"_patterntest", "Compiled pattern records in their dict form (tests only).",
                                   patterntest_exec};

}  // namespace

PyMODINIT_FUNC PyInit__patterntest() { return patterntest_module.init(); }
