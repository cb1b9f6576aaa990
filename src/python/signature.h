// Parameters of bound functions and how call arguments are bound to them. The parameters are
// read once from the text-signature line of the docstring ("name(a, b=None, *, c)\n--\n\n"),
// so the names Python shows in inspect.signature are the names the binding uses. Binding follows
// CPython: too many positionals, missing, duplicate and unexpected keywords are TypeErrors.
#pragma once

#include <Python.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "python/ref.h"

namespace morvel::py {

enum class ParamKind : std::uint8_t { Normal, VarArgs, VarKwargs };

// What the C++ side of one parameter takes, as its converter declares it.
struct ParamType {
    ParamKind kind = ParamKind::Normal;
    bool accepts_missing = false;  // may be left out by the caller (optional, any object)
};

struct Parameter {
    std::string name;
    PyObject* key = nullptr;  // the name as an interned str, kept for the whole process
    ParamKind kind = ParamKind::Normal;
    bool required = false;
    bool keyword_only = false;
    bool positional_only = false;
};

// One per bound C++ function; prepared when its type or module function is created and only
// read by calls afterwards.
struct Signature {
    bool ready = false;
    std::string display;  // "Counter.increment": messages read "Counter.increment() ..."
    std::vector<Parameter> params;  // in the order of the C++ parameters
    int positional = 0;             // how many leading parameters a position can fill
    int required_positional = 0;
    int positional_only = 0;
    int varargs = -1;  // index of the *args parameter, if any
    int varkw = -1;    // index of the **kwargs parameter, if any
};

// Reads the parameters of `doc` (whose signature line must name `python_name`) and checks them
// against the C++ parameters; `display` names the function in later messages. Preparing an
// already prepared signature again succeeds only with the same parameters. Fails with
// RuntimeError, describing the mismatch.
bool prepare_signature(Signature& signature, std::string_view python_name, std::string_view display,
                       const char* doc, std::span<const ParamType> types);

// The parameter text between the parentheses of a docstring's signature line, if it has one.
bool find_text_signature(const char* doc, std::string_view python_name, std::string_view& params);

// Extra arguments collected for *args (a new tuple) and **kwargs (a new dict, or empty when no
// extra keyword was given).
struct ExtraArguments {
    Ref varargs;
    Ref varkw;
};

// Binds the arguments of a vectorcall: slots[i] receives the object for parameter i (borrowed,
// null when left out); the *args and **kwargs slots point into `extras`.
bool bind_fastcall(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                   PyObject** slots, ExtraArguments& extras);

// The same for a call with an argument tuple and a keyword dict (tp_call, tp_new).
bool bind_tuple_dict(const Signature& signature, PyObject* args, PyObject* kwargs, PyObject** slots,
                     ExtraArguments& extras);

// Makes the exception set now name the argument whose conversion failed: a TypeError becomes
// TypeError "argument '{}': {message}" (the original as its cause); every error gets the note
// "while processing '{}'".
void name_argument_error(const std::string& name);

// Raises the internal error of a call whose function was never prepared.
PyObject* raise_unprepared(const Signature& signature);

}  // namespace morvel::py
