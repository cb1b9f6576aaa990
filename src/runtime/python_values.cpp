// Conversions between words and Python objects for the dispatch loop, and the mapping of raised
// Python exceptions to VM errors.
#include "runtime/python_values.h"

#include "python/errors.h"
#include "runtime/python_small_ints.h"
#include "runtime/enum_table.h"
#include "runtime/script_error_crossing.h"
#include "runtime/value_counts.h"
#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/object_table.h"
#include "values/symbol_table.h"
#include "values/thread_context.h"
#include "values/value_ops.h"

#include <climits>
#include <string_view>
#include <utility>

namespace morvel::vm {

namespace {

// Callback tables for the whole process, set by the install functions below. A conversion tests a
// callback for null before using it, with one exception: can_show is called once to_python is
// known to be set, so those two must be installed together.
FunctionWordForms g_function_forms;
StructWordForms g_struct_forms;
EnumVariantForms g_enum_variant_forms;

VMError no_python_form(std::string_view kind) {
    return VMError::internal_fault("a " + std::string(kind) + " value has no Python form here");
}

// Without a registry on this thread, or for a handle that can_show refuses, the result is None and
// not an error. detach_struct_values treats a refused handle as a failure instead.
Result<py::Ref, VMError> struct_to_python(values::Value v) {
    if (g_struct_forms.to_python == nullptr) return err(no_python_form("struct"));
    values::StructRegistry* registry = values::vm_thread_context().structs;
    if (registry == nullptr || !g_struct_forms.can_show(*registry, v.index())) return py::Ref::none();
    return g_struct_forms.to_python(*registry, v.index());
}

// Passes through text in base 16. CPython limits the number of digits it converts for decimal
// strings, but not for bases that are powers of two.
Result<py::Ref, VMError> bigint_to_python(values::Value v) {
    auto text = values::integer_to_text(v, 16);
    if (!text) return err(VMError::internal_fault("big integer has no digits"));
    py::Ref number = py::Ref::steal(PyLong_FromString(text->c_str(), nullptr, 16));
    if (!number) return err(take_python_error());
    return number;
}

// Tries three ways in order of cost: the compact form, a 64-bit read, and hexadecimal text for
// larger numbers. Int subclasses skip the first.
Result<values::Value, VMError> int_from_python(PyObject* object) {
    // Ints of one machine digit, the commonest by far, are read without the general conversion.
    if (PyLong_CheckExact(object) && PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(object))) {
        return values::value_from_i64(PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(object)));
    }
    int overflow = 0;
    long long small = PyLong_AsLongLongAndOverflow(object, &overflow);
    // The value -1 alone proves nothing: it is also a valid int, and it comes back without an
    // exception when the number is too large. The pending exception marks a real failure, and
    // overflow is tested after it.
    if (small == -1 && PyErr_Occurred()) return err(take_python_error());
    if (overflow == 0) return values::value_from_i64(small);
    // Beyond 64 bits: through the hexadecimal digits, which GMP reads directly.
    py::Ref text = py::Ref::steal(PyNumber_ToBase(object, 16));
    if (!text) return err(take_python_error());
    Py_ssize_t length = 0;
    const char* digits = PyUnicode_AsUTF8AndSize(text.get(), &length);
    if (digits == nullptr) return err(take_python_error());
    std::string_view view(digits, static_cast<size_t>(length));
    // PyNumber_ToBase puts the sign before the prefix, so the sign is set aside first. For -2**64
    // the text is -0x1 followed by sixteen zeros, and plain ends up as -1 followed by sixteen
    // zeros.
    bool negative = view.starts_with('-');
    if (negative) view.remove_prefix(1);
    if (view.starts_with("0x")) view.remove_prefix(2);
    std::string plain = negative ? "-" : "";
    plain += view;
    auto parsed = values::integer_from_text(plain, 16);
    if (!parsed) return err(VMError::internal_fault("Python int has no hexadecimal form"));
    return *parsed;
}

// The symbol's text decides the form. With no text to be found the result is the symbol's number
// as an int, text without a dot becomes a str, and dotted text becomes an enum variant object.
Result<py::Ref, VMError> symbol_to_python(values::Value v) {
    const values::SymbolTable* symbols = values::vm_thread_context().symbols;
    std::optional<std::string_view> text;
    if (symbols != nullptr) text = symbols->text(v.index());
    PyObject* made = nullptr;
    if (!text) {
        made = PyLong_FromUnsignedLong(v.index());
    } else if (auto dot = text->find('.'); dot == std::string_view::npos) {
        made = PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size()));
    } else {
        if (g_enum_variant_forms.make == nullptr) return err(no_python_form("symbol"));
        // The split is at the first dot: "Color.Red" gives "Color" and "Red", while "A.B.C" gives
        // "A" and "B.C".
        py::Ref variant = g_enum_variant_forms.make(text->substr(0, dot), text->substr(dot + 1), *text);
        if (!variant) return err(take_python_error());
        return variant;
    }
    if (made == nullptr) return err(take_python_error());
    return py::Ref::steal(made);
}

// The symbol an enum variant object stands for in the running VM, or none (no variant object,
// or no VM running on this thread).
std::optional<values::Value> symbol_from_python(PyObject* object) {
    // Joins the two names with a dot, the reverse of the split in symbol_to_python, and looks the
    // result up as a symbol. If that finds nothing, the names are resolved in the VM. With no
    // result from either, value_from_python goes on to make a handle.
    if (g_enum_variant_forms.names == nullptr) return std::nullopt;
    auto names = g_enum_variant_forms.names(object);
    if (!names) return std::nullopt;
    std::string text(names->first);
    text += '.';
    text += names->second;
    std::optional<uint32_t> symbol = values::lookup_symbol(text);
    if (!symbol) symbol = resolve_name_in_vm(names->first, names->second);
    if (!symbol) return std::nullopt;
    return values::Value::symbol(*symbol);
}

// The object table takes over a reference, and the caller's object is only borrowed, so one is
// added before the insertion.
Result<values::Value, VMError> new_handle(PyObject* object) {
    Py_INCREF(object);
    auto handle = values::object_table_insert(object);
    if (!handle) return err(value_fault_error(handle.error()));
    return values::Value::py_handle(*handle);
}

// Maps the code of a SystemExit to a number. A missing code or None gives 0, and an int that fits
// 32 bits gives itself. Other values give 1, such as a message string or 2**40.
int32_t exit_code_of(PyObject* exception) {
    py::Ref code = py::Ref::steal(PyObject_GetAttrString(exception, "code"));
    if (!code) {
        PyErr_Clear();
        return 0;
    }
    if (code.is_none()) return 0;
    if (PyLong_Check(code.get())) {
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(code.get(), &overflow);
        // An int too large for the conversion sets overflow without an exception; the clear covers
        // other failures, so that none stays pending.
        if (PyErr_Occurred()) PyErr_Clear();
        if (overflow == 0 && value >= INT32_MIN && value <= INT32_MAX) return static_cast<int32_t>(value);
    }
    return 1;
}

// str() of a raised exception; when str() itself fails (or gives text that is not UTF-8), the
// type's qualified name and ": <exception str() failed>".
std::string message_of(PyObject* exception) {
    // Runs with no exception pending, because py_err_to_vm_error has already taken it. Calling
    // str() on top of a pending one could lose or confuse it.
    py::Ref text = py::Ref::steal(PyObject_Str(exception));
    if (text) {
        Py_ssize_t length = 0;
        if (const char* bytes = PyUnicode_AsUTF8AndSize(text.get(), &length))
            return std::string(bytes, static_cast<size_t>(length));
    }
    // Reached when str() failed or when its text has no UTF-8 form; either way an exception may be
    // pending and would disturb the next call.
    PyErr_Clear();
    py::Ref name = py::Ref::steal(PyType_GetQualName(Py_TYPE(exception)));
    std::string message = name ? py::str_or(name.get(), "RuntimeError") : "RuntimeError";
    PyErr_Clear();
    return message + ": <exception str() failed>";
}

}  // namespace

// An install replaces the whole table, so a callback left null in the new one is switched off.
void install_function_word_forms(FunctionWordForms forms) { g_function_forms = forms; }

const FunctionWordForms& function_word_forms() { return g_function_forms; }

void install_struct_word_forms(StructWordForms forms) { g_struct_forms = forms; }

const StructWordForms& struct_word_forms() { return g_struct_forms; }

void install_enum_variant_forms(EnumVariantForms forms) { g_enum_variant_forms = forms; }

const EnumVariantForms& enum_variant_forms() { return g_enum_variant_forms; }

// Gives a reference that the caller owns. Doubles are handled first, and the tag is read for the
// remaining words. A case either returns by itself or leaves its object in made, where null means
// a Python exception that is collected after the switch.
Result<py::Ref, VMError> value_to_python(values::Value v) {
    using values::Tag;
    if (v.is_double()) {
        py::Ref number = py::Ref::steal(PyFloat_FromDouble(v.as_double()));
        if (!number) return err(take_python_error());
        return number;
    }
    PyObject* made = nullptr;
    switch (static_cast<Tag>(v.raw_tag())) {
        case Tag::Int:
            // Null means that the value is outside the table or that the table could not be
            // filled; in both cases the int is made in the ordinary way.
            if (PyObject* cached = small_int_object(v.as_int())) return py::Ref::borrow(cached);
            made = PyLong_FromLongLong(v.as_int());
            break;
        case Tag::Bool: return py::Ref::borrow(v.as_bool() ? Py_True : Py_False);
        case Tag::Nil: return py::Ref::none();
        case Tag::PyObject: {
            auto object = values::object_table().get(v.index());
            if (!object) return err(value_fault_error(object.error()));
            // The table's get hands out a reference, and the Ref takes it over without adding
            // another.
            return py::Ref::steal(*object);
        }
        case Tag::BigInt: return bigint_to_python(v);
        case Tag::Complex: {
            values::ComplexParts parts = values::complex_parts(v);
            made = PyComplex_FromDoubles(parts.real, parts.imag);
            break;
        }
        case Tag::Struct: return struct_to_python(v);
        case Tag::Symbol: return symbol_to_python(v);
        case Tag::Function:
            if (g_function_forms.to_python == nullptr) return err(no_python_form("function"));
            return g_function_forms.to_python(v);
        default: return err(value_fault_error(values::ValueFault::UnknownTag));
    }
    if (made == nullptr) return err(take_python_error());
    return py::Ref::steal(made);
}

// The order of the tests decides the result, since an object may satisfy more than one. Built-in
// forms come first, then the installed function, struct and enum forms, and what remains becomes a
// handle.
Result<values::Value, VMError> value_from_python(PyObject* object) {
    // The commonest objects are of none of the forms below: straight to a handle, without the
    // subtype tests of float and complex (a call into Python each).
    if (PyUnicode_CheckExact(object) || PyList_CheckExact(object) || PyDict_CheckExact(object) ||
        PyTuple_CheckExact(object)) {
        return new_handle(object);
    }
    if (object == Py_None) return values::Value::nil();
    // Must come before the int test: bool is a subclass of int, and True would otherwise turn into
    // the number 1.
    if (PyBool_Check(object)) return values::Value::boolean(object == Py_True);
    // Subclasses of int match as well, so an IntEnum member becomes a plain number and does not
    // reach the symbol lookup below.
    if (PyLong_Check(object)) return int_from_python(object);
    if (PyFloat_Check(object)) return values::Value::from_double(PyFloat_AS_DOUBLE(object));
    if (PyComplex_Check(object)) {
        return values::complex_new(PyComplex_RealAsDouble(object), PyComplex_ImagAsDouble(object));
    }
    if (g_function_forms.from_python != nullptr) {
        if (auto function = g_function_forms.from_python(object)) return *function;
    }
    if (g_struct_forms.from_python != nullptr) {
        if (auto instance = g_struct_forms.from_python(object)) return std::move(*instance);
    }
    if (auto symbol = symbol_from_python(object)) return *symbol;
    return new_handle(object);
}

// Replaces struct words in the entries, in place, with handles to Python proxies. An error stops
// the loop without undoing anything: earlier entries stay converted and later ones are untouched.
Result<void, VMError> detach_struct_values(std::span<NameMap::Entry> entries, values::StructRegistry& registry) {
    for (NameMap::Entry& entry : entries) {
        if (!entry.value.is_struct()) continue;
        const uint32_t handle = entry.value.index();
        if (g_struct_forms.to_python == nullptr) return err(no_python_form("struct"));
        if (!g_struct_forms.can_show(registry, handle)) {
            // A handle within the slots refers to one no longer in use, and one beyond them was
            // not a valid position. With five slots, a refused handle 3 is reported as dead and
            // handle 7 as out of range.
            return err(value_fault_error(handle < registry.slots.size() ? values::ValueFault::StructDeadHandleDecref
                                                                         : values::ValueFault::StructHandleOutOfRange));
        }
        // The proxy takes its own count first, so giving back the entry's cannot free the slot.
        auto proxy = g_struct_forms.to_python(registry, handle);
        if (!proxy) return err(proxy.error());
        if (auto released = values::struct_registry_decref(registry, handle); !released) {
            return err(value_fault_error(released.error()));
        }
        auto object = values::object_table_insert(proxy->release());
        if (!object) {
            // The entry's count has been given back by now. Keeping the struct word would let a
            // later cleanup release the same count again.
            entry.value = values::Value::nil();
            return err(value_fault_error(object.error()));
        }
        entry.value = values::Value::py_handle(*object);
    }
    return {};
}

// Takes the pending exception, which leaves none set, and picks the VM error by the first test
// that matches. The tests run from special cases to general ones, so their order is part of the
// result.
VMError py_err_to_vm_error() {
    PyObject* raised = PyErr_GetRaisedException();
    if (raised == nullptr) return VMError::internal_fault("Python reported a failure without an exception");
    py::Ref exception = py::Ref::steal(raised);
    if (PyErr_GivenExceptionMatches(raised, PyExc_SystemExit)) return VMError::exit(exit_code_of(raised));
    // Ctrl-C met inside Python code (a callback, a sleep) stops the run as the VM's own check does.
    if (PyErr_GivenExceptionMatches(raised, PyExc_KeyboardInterrupt)) return VMError::interrupted();
    struct Kind {
        PyObject* type;
        VMErrorKind kind;
    };
    // These match subclasses too: an UnboundLocalError is reported as a NameError.
    const Kind kinds[] = {
        {PyExc_TypeError, VMErrorKind::TypeError},
        {PyExc_NameError, VMErrorKind::NameError},
        {PyExc_ZeroDivisionError, VMErrorKind::ZeroDivisionError},
        {PyExc_IndexError, VMErrorKind::IndexError},
        {PyExc_KeyError, VMErrorKind::KeyError},
        {PyExc_ValueError, VMErrorKind::ValueError},
        {PyExc_AttributeError, VMErrorKind::AttributeError},
    };
    for (const Kind& kind : kinds) {
        if (PyErr_GivenExceptionMatches(raised, kind.type)) return VMError::with_message(kind.kind, message_of(raised));
    }
    // An error of a script run elsewhere (an imported module's function) comes back as itself.
    if (auto carried = carried_script_error(raised)) return std::move(*carried);
    // Builtin kinds without a variant of their own keep their name and chain; their subclasses
    // (OverflowError, UnicodeError, ...) are kinds the language lacks.
    struct Named {
        PyObject* type;
        exceptions::ExceptionKind kind;
    };
    const Named named[] = {
        {PyExc_MemoryError, exceptions::ExceptionKind::MemoryError},
        {PyExc_LookupError, exceptions::ExceptionKind::LookupError},
        {PyExc_ArithmeticError, exceptions::ExceptionKind::ArithmeticError},
        {PyExc_Exception, exceptions::ExceptionKind::Exception},
    };
    for (const Named& kind : named) {
        // Compares the exact type on purpose. A subclass test against Exception would catch nearly
        // everything and hide the real type, whereas an OverflowError now passes ArithmeticError
        // by and reaches the general runtime error below.
        if (Py_TYPE(raised) == reinterpret_cast<PyTypeObject*>(kind.type)) {
            return VMError::user_exception(exceptions::make_exception_info(kind.kind, message_of(raised)));
        }
    }
    return VMError::runtime_error(py::error_text(raised));
}

// Leaves no exception pending. An empty result may mean an empty str() or a failed one, and the
// caller cannot tell which.
std::string python_str_or_empty(PyObject* object) {
    py::Ref text = py::Ref::steal(PyObject_Str(object));
    if (!text) {
        PyErr_Clear();
        return {};
    }
    Py_ssize_t length = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(text.get(), &length);
    // A str may hold lone surrogates, which have no UTF-8 form, so this can fail after str() has
    // worked.
    if (bytes == nullptr) {
        PyErr_Clear();
        return {};
    }
    return std::string(bytes, static_cast<size_t>(length));
}

std::string python_type_name(PyObject* object) {
    const char* name = Py_TYPE(object)->tp_name;
    if (name == nullptr) return {};
    std::string_view full(name);
    // Built-in types have plain names; extension types carry their module before the last dot.
    auto dot = full.rfind('.');
    // Gives "OrderedDict" for "collections.OrderedDict", and a name without a dot unchanged.
    return std::string(dot == std::string_view::npos ? full : full.substr(dot + 1));
}

}  // namespace morvel::vm
