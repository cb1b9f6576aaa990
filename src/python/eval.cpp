/*
 * Compiles and runs one expression in __main__, passing any failure on as the exception already
 * set.
 */
#include "python/eval.h"

namespace morvel::py {

PyResult<Ref> eval_expression(const char* expression) {
    Ref main = Ref::steal(PyImport_AddModuleRef("__main__"));
    if (!main) return error_already_set();
    // Borrowed from the module, which `main` keeps alive through the evaluation.
    PyObject* globals = PyModule_GetDict(main.get());
    Ref code = Ref::steal(Py_CompileString(expression, "<string>", Py_eval_input));
    if (!code) return error_already_set();
    Ref result = Ref::steal(PyEval_EvalCode(code.get(), globals, globals));
    if (!result) return error_already_set();
    return result;
}

}  // namespace morvel::py
