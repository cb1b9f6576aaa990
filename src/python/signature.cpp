/*
 * Reads a function's parameter list from its docstring, checks it against the C++ parameters and
 * then uses the result to sort each call's arguments into slots. prepare_signature drives the
 * first half: find_text_signature cuts out the text, parse_parameters turns it into Parameter
 * records, and the Signature is replaced only once everything has succeeded. The bind functions
 * drive the second half: positionals first, then keywords, then the collected extras, and last the
 * check for missing arguments. Slots only borrow, so the call's arguments and the ExtraArguments
 * must outlive their use.
 */
#include "python/signature.h"

#include <cstring>

#include "python/errors.h"
#include "python/panic.h"

namespace morvel::py {
namespace {

// Includes the closing parenthesis, so a ')' inside a default such as "(1, 2)" does not end the
// list.
constexpr std::string_view kSignatureEnd = ")\n--\n\n";

// Narrows the view without copying: the result is valid only as long as the text behind it, and
// blank text comes back empty.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

// Accepts ASCII names only. Annotations are rejected here too: "a: int" fails at the colon.
bool is_identifier(std::string_view text) {
    if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Splits on commas outside brackets and quotes (defaults such as "(1, 2)" or "','").
std::vector<std::string_view> split_parameters(std::string_view text) {
    std::vector<std::string_view> parts;
    int depth = 0;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote != 0) {
            // Steps over the escaped character, so the inner quote of '\'' does not close the
            // string.
            if (c == '\\') ++i;
            else if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            parts.push_back(trim(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    std::string_view last = trim(text.substr(start));
    // Empty text gives no parts at all, but "a," gives "a" and an empty part, which
    // parse_parameters then reports.
    if (!last.empty() || !parts.empty()) parts.push_back(last);
    return parts;
}

// Sets the exception and returns false, so a check can end with "return fail(...)".
bool fail(std::string_view display, const std::string& problem) {
    raise(PyExc_RuntimeError, concat({"cannot bind `", display, "`: ", problem}));
    return false;
}

// Parses the parameter list into `out` (names, kinds, flags; no keys yet).
bool parse_parameters(std::string_view text, std::vector<Parameter>& out, std::string& problem) {
    // Never goes back to false: after "*" or "*args" every plain parameter is keyword-only. For
    // "a, b=None, *, c" the result is a required, b optional, c required and keyword-only.
    bool keyword_only = false;
    bool seen_default = false;
    std::vector<std::string_view> parts = split_parameters(text);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        // The receiver has no C++ parameter to match, so it must not take an index in `out`.
        if (i == 0 && !part.empty() && part[0] == '$') continue;  // $self, $module, $type
        if (part.empty()) {
            problem = "empty parameter in the text signature";
            return false;
        }
        if (part == "/") {
            if (keyword_only) {
                problem = "'/' after '*' in the text signature";
                return false;
            }
            // The marker works backwards: in "a, b, /, c" it marks a and b, and c, parsed later,
            // keeps false.
            for (Parameter& p : out) p.positional_only = true;
            continue;
        }
        if (part == "*") {
            if (keyword_only) {
                problem = "two '*' markers in the text signature";
                return false;
            }
            keyword_only = true;
            continue;
        }
        Parameter param;
        std::string_view name = part;
        // The two-star test has to come first, because "**kw" also starts with a single star.
        if (part.starts_with("**")) {
            param.kind = ParamKind::VarKwargs;
            name = part.substr(2);
        } else if (part.starts_with("*")) {
            param.kind = ParamKind::VarArgs;
            name = part.substr(1);
            if (keyword_only) {
                problem = "'*args' after '*' in the text signature";
                return false;
            }
            keyword_only = true;
        } else {
            std::size_t eq = part.find('=');
            // Only the presence of a default counts; its text is neither evaluated nor stored. For
            // "*args" and "**kw" `required` stays false, so they are never reported missing.
            param.required = eq == std::string_view::npos;
            if (!param.required) name = trim(part.substr(0, eq));
            param.keyword_only = keyword_only;
            if (!keyword_only) {
                // The ordering rule covers positional parameters alone: "a=1, b" is refused, but
                // "*, a=1, b" is fine because keywords need no order.
                if (param.required && seen_default) {
                    problem = concat({"parameter '", name, "' without a default follows one with a default"});
                    return false;
                }
                seen_default = seen_default || !param.required;
            }
        }
        if (!is_identifier(name)) {
            problem = concat({"'", part, "' is not a parameter"});
            return false;
        }
        // A "**" parameter has to be the last one, so finding it at the back of the list makes
        // this one an error.
        if (!out.empty() && out.back().kind == ParamKind::VarKwargs) {
            problem = concat({"parameter after '**", out.back().name, "'"});
            return false;
        }
        param.name = std::string(name);
        for (const Parameter& other : out) {
            if (other.name == param.name) {
                problem = concat({"duplicate parameter '", param.name, "'"});
                return false;
            }
        }
        out.push_back(std::move(param));
    }
    return true;
}

// Compares what the docstring determines and leaves out `key`, which is still null in a freshly
// parsed list.
bool same_parameters(const std::vector<Parameter>& a, const std::vector<Parameter>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].kind != b[i].kind || a[i].required != b[i].required ||
            a[i].keyword_only != b[i].keyword_only || a[i].positional_only != b[i].positional_only)
            return false;
    }
    return true;
}

// Joins names the way Python's own messages do: 'a' and 'b' for two, 'a', 'b', and 'c' for three.
std::string quoted_list(const std::vector<std::string_view>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        text += "'";
        text += names[i];
        text += "'";
    }
    return text;
}

// With one required and one optional positional and three given, the text reads "f() takes from 1
// to 2 positional arguments but 3 were given". The singular "argument" needs both counts to be 1.
bool raise_too_many_positional(const Signature& sig, Py_ssize_t given) {
    std::string text = sig.display + "() takes ";
    if (sig.required_positional < sig.positional) {
        text += concat({"from ", std::to_string(sig.required_positional), " to ", std::to_string(sig.positional)});
    } else {
        text += std::to_string(sig.positional);
    }
    text += sig.positional == 1 && sig.required_positional == 1 ? " positional argument" : " positional arguments";
    text += concat({" but ", std::to_string(given), given == 1 ? " was given" : " were given"});
    raise(PyExc_TypeError, text);
    return false;
}

// The first pass gathers positional parameters, the second keyword-only ones, and the first
// non-empty list is raised. Calling f(a, *, b) with nothing therefore reports only 'a'.
bool raise_missing(const Signature& sig, PyObject* const* slots) {
    for (int pass = 0; pass < 2; ++pass) {
        bool keyword_only = pass == 1;
        std::vector<std::string_view> names;
        for (std::size_t i = 0; i < sig.params.size(); ++i) {
            const Parameter& p = sig.params[i];
            if (p.kind == ParamKind::Normal && p.required && p.keyword_only == keyword_only && slots[i] == nullptr)
                names.push_back(p.name);
        }
        if (names.empty()) continue;
        std::string text = concat({sig.display, "() missing ", std::to_string(names.size()), " required ",
                                   keyword_only ? "keyword-only" : "positional",
                                   names.size() == 1 ? " argument: " : " arguments: ", quoted_list(names)});
        raise(PyExc_TypeError, text);
        return false;
    }
    return true;
}

// A cheap scan for the usual successful call; the lists and message text are built only after a
// gap is found.
bool check_missing(const Signature& sig, PyObject* const* slots) {
    for (std::size_t i = 0; i < sig.params.size(); ++i) {
        const Parameter& p = sig.params[i];
        if (p.required && slots[i] == nullptr) return raise_missing(sig, slots);
    }
    return true;
}

// Returns the parameter's index or -1. The search starts after the positional-only parameters and
// skips the starred ones, so a keyword spelled "args" never lands in the slot of "*args".
int find_keyword(const Signature& sig, PyObject* key) {
    int count = static_cast<int>(sig.params.size());
    // Keyword names are nearly always interned, like ours: identity first.
    for (int i = sig.positional_only; i < count; ++i) {
        if (sig.params[i].key == key && sig.params[i].kind == ParamKind::Normal) return i;
    }
    // A key built at run time may be equal to ours without being the same object, so a miss by
    // identity is not final.
    for (int i = sig.positional_only; i < count; ++i) {
        if (sig.params[i].kind == ParamKind::Normal && PyUnicode_Compare(sig.params[i].key, key) == 0) return i;
    }
    // PyUnicode_Compare returns -1 both for "less" and for a failure, so an error may be pending
    // although the answer here is just "not found".
    if (PyErr_Occurred()) PyErr_Clear();
    return -1;
}

// Tries a named parameter first, then "**kwargs", then an error. Returns false with an exception
// set.
bool bind_keyword(const Signature& sig, PyObject* key, PyObject* value, PyObject** slots, ExtraArguments& extras) {
    int index = find_keyword(sig, key);
    if (index >= 0) {
        // A filled slot means the value already came by position or by an earlier keyword; f(1,
        // a=2) ends here for a first parameter a.
        if (slots[index] != nullptr) {
            raise_format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.display.c_str(),
                         sig.params[index].name.c_str());
            return false;
        }
        slots[index] = value;
        return true;
    }
    // Comes before the positional-only check: with f(a, /, **kw), the call f(1, a=2) is legal and
    // puts 'a' into kw. The dict is made at the first extra keyword, so calls without one allocate
    // nothing.
    if (sig.varkw >= 0) {
        if (!extras.varkw) {
            extras.varkw = Ref::steal(PyDict_New());
            if (!extras.varkw) return false;
        }
        return PyDict_SetItem(extras.varkw.get(), key, value) == 0;
    }
    // Reached only without "**kwargs"; it picks a more precise message for a name that exists but
    // cannot be passed by keyword.
    for (int i = 0; i < sig.positional_only; ++i) {
        if (PyUnicode_Compare(sig.params[i].key, key) == 0) {
            raise_format(PyExc_TypeError, "%s() got some positional-only arguments passed as keyword arguments: '%U'",
                         sig.display.c_str(), key);
            return false;
        }
    }
    raise_format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.display.c_str(), key);
    return false;
}

bool bind_positional(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject** slots,
                     ExtraArguments& extras) {
    // The caller's array may hold garbage, and later steps read null as "not given", so each slot
    // is cleared before any is filled.
    for (std::size_t i = 0; i < sig.params.size(); ++i) slots[i] = nullptr;
    Py_ssize_t fill = nargs;
    if (nargs > sig.positional) {
        if (sig.varargs < 0) return raise_too_many_positional(sig, nargs);
        fill = sig.positional;
    }
    // Positional parameters come first in the list, so position i is also slot i.
    for (Py_ssize_t i = 0; i < fill; ++i) slots[i] = args[i];
    // The tuple is created even when nothing is left over. For f(a, *args) called with 1, 2, 3,
    // fill is 1 and extra is 2, which gives the tuple (2, 3).
    if (sig.varargs >= 0) {
        Py_ssize_t extra = nargs - fill;
        extras.varargs = Ref::steal(PyTuple_New(extra));
        if (!extras.varargs) return false;
        // PyTuple_SET_ITEM takes over a reference while `args` only lends its objects, hence the
        // new reference for each item.
        for (Py_ssize_t i = 0; i < extra; ++i) PyTuple_SET_ITEM(extras.varargs.get(), i, Py_NewRef(args[fill + i]));
    }
    return true;
}

// Runs after the keywords, since bind_keyword may create the dict only then. With no extra
// keywords the "**kwargs" slot is set to null.
void place_extras(const Signature& sig, PyObject** slots, ExtraArguments& extras) {
    if (sig.varargs >= 0) slots[sig.varargs] = extras.varargs.get();
    if (sig.varkw >= 0) slots[sig.varkw] = extras.varkw.get();
}

}  // namespace

// On success `params` is a view into `doc`, not a copy; on failure it is left untouched.
bool find_text_signature(const char* doc, std::string_view python_name, std::string_view& params) {
    if (doc == nullptr) return false;
    std::string_view text(doc);
    if (!text.starts_with(python_name) || text.size() <= python_name.size() || text[python_name.size()] != '(')
        return false;
    // As CPython reads it: the signature ends at ")\n--\n\n" and may not contain an empty line.
    std::size_t end = text.find(kSignatureEnd);
    // The end marker itself contains "\n\n" four characters after its parenthesis, so a valid line
    // has blank > end; a smaller value means an empty line inside the signature.
    std::size_t blank = text.find("\n\n");
    if (end == std::string_view::npos || blank < end) return false;
    // For "add(a, b)\n--\n\n" the name has 3 characters and end is 8, so 4 characters from offset
    // 4 are taken: "a, b".
    params = text.substr(python_name.size() + 1, end - python_name.size() - 1);
    return true;
}

// Works on local data and assigns `signature` last, so a failure leaves it as it was. Returns
// false with an exception set.
bool prepare_signature(Signature& signature, std::string_view python_name, std::string_view display,
                       const char* doc, std::span<const ParamType> types) {
    std::vector<Parameter> params;
    std::string_view text;
    // A missing signature line is accepted only for a function without C++ parameters, which then
    // binds as taking none.
    if (find_text_signature(doc, python_name, text)) {
        std::string problem;
        if (!parse_parameters(text, params, problem)) return fail(display, problem);
    } else if (!types.empty()) {
        return fail(display, concat({"its docstring has no text signature \"", python_name,
                                     "(...)\\n--\\n\\n\" naming its parameters"}));
    }
    if (params.size() != types.size()) {
        return fail(display, concat({"the text signature names ", std::to_string(params.size()),
                                     " parameter(s), the C++ function takes ", std::to_string(types.size())}));
    }
    // The index in the text is the index in C++, which lets one slot number serve both sides.
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Parameter& p = params[i];
        if (p.kind != types[i].kind) {
            return fail(display, "parameter '" + p.name + "' is " +
                                     (p.kind == ParamKind::Normal ? "a plain parameter" : "a '*' or '**' parameter") +
                                     " in the text signature but not in C++");
        }
        // An omitted argument reaches C++ as a null slot, so a default in the text is allowed only
        // where the converter accepts that.
        if (p.kind == ParamKind::Normal && !p.required && !types[i].accepts_missing) {
            return fail(display, "parameter '" + p.name +
                                     "' has a default but its C++ type cannot be left out (use std::optional)");
        }
    }
    // Keeps the existing record and its keys when the parameters agree; the two lists could
    // otherwise disagree about slots already in use.
    if (signature.ready) {
        if (same_parameters(signature.params, params)) return true;
        return fail(display, "the C++ function is bound twice with different parameters");
    }
    for (Parameter& p : params) {
        // Interning is what makes the identity pass in find_keyword succeed. The reference is kept
        // in the signature and not dropped.
        p.key = PyUnicode_InternFromString(p.name.c_str());
        if (p.key == nullptr) return false;
    }
    Signature prepared;
    prepared.display = std::string(display);
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Parameter& p = params[i];
        if (p.kind == ParamKind::VarArgs) prepared.varargs = static_cast<int>(i);
        if (p.kind == ParamKind::VarKwargs) prepared.varkw = static_cast<int>(i);
        // Keyword-only and starred parameters are not counted. For "a, /, b=None, *, c" this gives
        // positional 2, required_positional 1 and positional_only 1.
        if (p.kind == ParamKind::Normal && !p.keyword_only) {
            ++prepared.positional;
            if (p.required) ++prepared.required_positional;
            if (p.positional_only) ++prepared.positional_only;
        }
    }
    prepared.params = std::move(params);
    prepared.ready = true;
    signature = std::move(prepared);
    return true;
}

// `slots` needs room for sig.params.size() entries. A false return has an exception set, and some
// slots may already be filled.
bool bind_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** slots,
                   ExtraArguments& extras) {
    if (!bind_positional(sig, args, nargs, slots, extras)) return false;
    if (kwnames != nullptr) {
        Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < count; ++i) {
            // In a vectorcall the keyword values follow the positionals in the same array, so name
            // i belongs to args[nargs + i].
            if (!bind_keyword(sig, PyTuple_GET_ITEM(kwnames, i), args[nargs + i], slots, extras)) return false;
        }
    }
    place_extras(sig, slots, extras);
    return check_missing(sig, slots);
}

// Either container may be null, which counts as empty. After unpacking them it follows the same
// steps as bind_fastcall.
bool bind_tuple_dict(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** slots, ExtraArguments& extras) {
    Py_ssize_t nargs = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
    PyObject* const* items = args != nullptr ? &PyTuple_GET_ITEM(args, 0) : nullptr;
    if (!bind_positional(sig, items, nargs, slots, extras)) return false;
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        // PyDict_Next lends its key and value, so the slots stay valid only while the dict keeps
        // those entries.
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            // A dict can hold keys of other types, and the comparisons in find_keyword work on str
            // only.
            if (!PyUnicode_Check(key)) {
                raise_format(PyExc_TypeError, "%s() keywords must be strings", sig.display.c_str());
                return false;
            }
            if (!bind_keyword(sig, key, value, slots, extras)) return false;
        }
    }
    place_extras(sig, slots, extras);
    return check_missing(sig, slots);
}

void name_argument_error(const std::string& name) {
    // Takes the exception out of the thread state, so that PyObject_Str below runs with no error
    // pending. With none set there is nothing to rename.
    PyObject* raised = PyErr_GetRaisedException();
    if (raised == nullptr) return;
    // The test is for the exact type: a subclass of TypeError keeps its own class and message and
    // only gets the note.
    if (Py_IS_TYPE(raised, reinterpret_cast<PyTypeObject*>(PyExc_TypeError))) {
        std::string message = concat({"argument '", name, "': "});
        Ref text = Ref::steal(PyObject_Str(raised));
        if (text) {
            message += str_or(text.get(), "");
        } else {
            // The original error matters more than a failing __str__, so the message simply ends
            // after the argument's name.
            PyErr_Clear();
        }
        // Hands the reference back and makes the original current again, which raise_from_current
        // needs in order to chain it.
        PyErr_SetRaisedException(raised);
        raise_from_current(PyExc_TypeError, message);
    } else {
        PyErr_SetRaisedException(raised);
    }
    // Applies to whichever exception is now current, the rewritten TypeError or the untouched
    // original.
    add_note_to_current(concat({"while processing '", name, "'"}));
}

PyObject* raise_unprepared(const Signature& signature) {
    return raise_panic(concat({"`", signature.display, "` was called before its signature was prepared"}));
}

}  // namespace morvel::py
