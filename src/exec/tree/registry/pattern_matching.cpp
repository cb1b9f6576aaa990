// match on the tree-walking executor: the matcher gives no match, a failure, or the names a
// pattern binds; a case's guard runs in a frame that undoes every assignment it makes, and the
// bindings of the chosen case stay bound after the match.
#include "exec/tree/registry/operations.h"
#include "exec/tree/registry/python_support.h"

#include "exec/tree/closing_call.h"
#include "ir/python/py_patterns.h"
#include "objects/types/py_struct_proxy.h"

#include <string>
#include <utility>
#include <vector>

namespace morvel::registry {
namespace {

using Bindings = std::vector<std::pair<py::Ref, py::Ref>>;
using Matched = py::PyResult<std::optional<Bindings>>;

// An empty optional means the pattern did not match. An optional holding an empty vector is a
// match that binds no names, as for a wildcard, so callers must test the optional and not the
// number of bindings.
Matched no_match() { return std::optional<Bindings>(); }
Matched matched(Bindings bindings) { return std::optional<Bindings>(std::move(bindings)); }

py::PyResult<py::Ref> attribute(PyObject* object, const char* name) {
    py::Ref value = py::Ref::steal(PyObject_GetAttrString(object, name));
    if (!value) return py::error_already_set();
    return value;
}

// Asks the objects themselves, even when both sides are the same object, so a NaN does not equal
// itself. PyObject_RichCompareBool would answer true there by identity.
py::PyResult<bool> equal(PyObject* left, PyObject* right) {
    py::Ref result = py::Ref::steal(PyObject_RichCompare(left, right, Py_EQ));
    if (!result) return py::error_already_set();
    const int truth = PyObject_IsTrue(result.get());
    if (truth < 0) return py::error_already_set();
    return truth != 0;
}

// Declared ahead because match_tuple and match_pattern call each other for nested patterns.
Matched match_pattern(const Registry& registry, PyObject* pattern, PyObject* value);

// Accepts any iterable value, not just tuples. The value is read to its end before the patterns
// are looked at, so a generator is used up by the attempt even if the case then fails.
Matched match_tuple(const Registry& registry, PyObject* pattern, PyObject* value) {
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(value));
    if (!iterator) {
        // A value that cannot be iterated is an ordinary mismatch, so the error is cleared and the
        // next case gets its turn. An error raised later, while the elements are being read, does
        // end the match.
        PyErr_Clear();
        return no_match();
    }
    auto elements = items_of(iterator.get());
    if (!elements) return py::error_already_set();
    auto patterns_object = attribute(pattern, "patterns");
    if (!patterns_object) return py::error_already_set();
    auto patterns = items_of(patterns_object->get());
    if (!patterns) return py::error_already_set();
    const std::size_t n = patterns->size();
    const std::size_t k = elements->size();
    std::optional<std::size_t> star;
    py::Ref star_name;
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* p = (*patterns)[i].get();
        // A star is stored among the patterns as the pair ("*", name). Anything of another shape
        // is left for match_pattern to judge.
        if (!PyTuple_Check(p) || PyTuple_GET_SIZE(p) != 2) continue;
        PyObject* first = PyTuple_GET_ITEM(p, 0);
        if (!PyUnicode_Check(first) || PyUnicode_CompareWithASCIIString(first, "*") != 0) continue;
        // A second star makes the whole pattern a mismatch, whatever the value holds.
        if (star) return no_match();
        PyObject* name = PyTuple_GET_ITEM(p, 1);
        if (!PyUnicode_Check(name)) {
            py::raise_not_instance(name, "str");
            return py::error_already_set();
        }
        star = i;
        star_name = py::Ref::borrow(name);
    }
    Bindings bindings;
    // Matches pattern p against element e and collects the names it binds. Names gathered before a
    // failing position go no further, since the callers then return no_match and drop the vector.
    auto each = [&](std::size_t p, std::size_t e) -> py::PyResult<bool> {
        auto sub = match_pattern(registry, (*patterns)[p].get(), (*elements)[e].get());
        if (!sub) return py::error_already_set();
        if (!*sub) return false;
        for (auto& binding : **sub) bindings.push_back(std::move(binding));
        return true;
    };
    if (!star) {
        if (k != n) return no_match();
        for (std::size_t i = 0; i < n; ++i) {
            auto ok = each(i, i);
            if (!ok) return py::error_already_set();
            if (!*ok) return no_match();
        }
        return matched(std::move(bindings));
    }
    // The star may take no elements, but each of the other n - 1 patterns needs one. With n = 3 a
    // value of one element fails here (2 < 3), while one of two elements passes.
    if (k + 1 < n) return no_match();
    const std::size_t s = *star;
    for (std::size_t i = 0; i < s; ++i) {
        auto ok = each(i, i);
        if (!ok) return py::error_already_set();
        if (!*ok) return no_match();
    }
    for (std::size_t i = s + 1; i < n; ++i) {
        // Patterns after the star are aligned with the end of the value. With n = 3, k = 5 and the
        // star at 1, pattern 2 takes element 2 + 5 - 3 = 4, the last one.
        auto ok = each(i, i + k - n);
        if (!ok) return py::error_already_set();
        if (!*ok) return no_match();
    }
    py::Ref rest = py::Ref::steal(PyList_New(0));
    if (!rest) return py::error_already_set();
    // The star takes what lies between the two fixed parts. With n = 3, k = 5 and s = 1 the bound
    // is 5 - 1 = 4, so elements 1 to 3 are collected; with k = 2 the bound is 1 and the list stays
    // empty.
    for (std::size_t e = s; e < k - (n - 1 - s); ++e) {
        if (PyList_Append(rest.get(), (*elements)[e].get()) < 0) return py::error_already_set();
    }
    // The star's name comes last whatever its position in the pattern, so it follows the names of
    // the patterns to its right.
    bindings.emplace_back(std::move(star_name), std::move(rest));
    return matched(std::move(bindings));
}

// Structs are matched by the text of their type name, without resolving the name to a type. A
// pattern with name "Shape" and variant "Circle" expects exactly "Shape.Circle".
Matched match_struct(PyObject* pattern, PyObject* value) {
    auto name = attribute(pattern, "name");
    // The second lookup is skipped when the first has failed, and the failure is carried into
    // `variant`, so one check covers both.
    auto variant = name ? attribute(pattern, "variant") : py::PyResult<py::Ref>(py::error_already_set());
    if (!variant) return py::error_already_set();
    const char* base = PyUnicode_Check(name->get()) ? PyUnicode_AsUTF8(name->get()) : nullptr;
    if (base == nullptr) {
        // A null `base` has two causes: the name is not a str, with no exception set yet, or its
        // UTF-8 conversion failed and left one pending. Only the first needs an error raised here.
        if (!PyErr_Occurred()) py::raise_not_instance(name->get(), "str");
        return py::error_already_set();
    }
    std::string expected = base;
    if (variant->get() != Py_None) {
        const char* variant_text = PyUnicode_Check(variant->get()) ? PyUnicode_AsUTF8(variant->get()) : nullptr;
        if (variant_text == nullptr) {
            if (!PyErr_Occurred()) py::raise_not_instance(variant->get(), "str");
            return py::error_already_set();
        }
        expected += std::string(".") + variant_text;
    }
    std::string actual;
    if (auto struct_name = types::struct_proxy_type_name(value)) {
        actual = *struct_name;
    } else {
        // Other values go by the bare name of their Python type, without its module, so classes of
        // the same name from different modules match alike.
        py::Ref type_name = py::Ref::steal(PyType_GetName(Py_TYPE(value)));
        const char* utf8 = type_name ? PyUnicode_AsUTF8(type_name.get()) : nullptr;
        if (utf8 == nullptr) return py::error_already_set();
        actual = utf8;
    }
    if (actual != expected) return no_match();
    auto fields_object = attribute(pattern, "fields");
    if (!fields_object) return py::error_already_set();
    auto fields = items_of(fields_object->get());
    if (!fields) return py::error_already_set();
    Bindings bindings;
    for (const py::Ref& field : *fields) {
        if (!PyUnicode_Check(field.get())) {
            py::raise_not_instance(field.get(), "str");
            return py::error_already_set();
        }
        // Each field name serves twice: as the attribute read from the value and as the name it is
        // bound to. Any error from the read counts as a mismatch, not just a missing attribute.
        py::Ref field_value = py::Ref::steal(PyObject_GetAttr(value, field.get()));
        if (!field_value) {
            PyErr_Clear();
            return no_match();
        }
        bindings.emplace_back(field.clone(), std::move(field_value));
    }
    return matched(std::move(bindings));
}

Matched match_pattern(const Registry& registry, PyObject* pattern, PyObject* value) {
    const std::optional<ir::PatternKind> kind = ir::pattern_kind_of(pattern);
    if (!kind) {
        py::Ref type_name = py::Ref::steal(PyType_GetName(Py_TYPE(pattern)));
        const char* utf8 = type_name ? PyUnicode_AsUTF8(type_name.get()) : nullptr;
        // A failure to get the type's name is cleared so that the RuntimeError below is raised
        // with no other exception pending; its message then ends without a name.
        if (utf8 == nullptr) PyErr_Clear();
        return py::raise(PyExc_RuntimeError, std::string("Unknown pattern type: ") + (utf8 != nullptr ? utf8 : ""));
    }
    switch (*kind) {
        case ir::PatternKind::Wildcard: return matched({});
        case ir::PatternKind::Literal: {
            auto literal_node = attribute(pattern, "value");
            if (!literal_node) return py::error_already_set();
            // The literal is a node and is evaluated each time its case is tried. Python equality
            // decides, so a literal 1 also matches True and 1.0.
            auto literal = exec_node(registry, literal_node->get());
            if (!literal) return py::error_already_set();
            auto same = equal(literal->get(), value);
            if (!same) return py::error_already_set();
            return *same ? matched({}) : no_match();
        }
        case ir::PatternKind::Var: {
            auto name = attribute(pattern, "name");
            if (!name) return py::error_already_set();
            Bindings bindings;
            bindings.emplace_back(std::move(*name), py::Ref::borrow(value));
            return matched(std::move(bindings));
        }
        case ir::PatternKind::Or: {
            auto alternatives_object = attribute(pattern, "patterns");
            if (!alternatives_object) return py::error_already_set();
            auto alternatives = items_of(alternatives_object->get());
            if (!alternatives) return py::error_already_set();
            for (const py::Ref& alternative : *alternatives) {
                auto sub = match_pattern(registry, alternative.get(), value);
                // Stops at the first error or the first match, and only that alternative's names
                // are bound. Later alternatives are not tried, so their literals are not
                // evaluated.
                if (!sub || *sub) return sub;
            }
            return no_match();
        }
        case ir::PatternKind::Tuple: return match_tuple(registry, pattern, value);
        case ir::PatternKind::Struct: return match_struct(pattern, value);
        case ir::PatternKind::Enum: {
            auto enum_name = attribute(pattern, "enum_name");
            auto variant_name = enum_name ? attribute(pattern, "variant_name") : py::PyResult<py::Ref>(py::error_already_set());
            if (!variant_name) return py::error_already_set();
            if (!PyUnicode_Check(enum_name->get())) {
                py::raise_not_instance(enum_name->get(), "str");
                return py::error_already_set();
            }
            // With `check` false an unbound enum name comes back empty instead of raising, and the
            // case simply does not match. A bound name that lacks the variant is an error, raised
            // by the attribute lookup below.
            auto found = resolve_ident_core(registry, enum_name->get(), false);
            if (!found) return py::error_already_set();
            if (!*found) return no_match();
            py::Ref variant = py::Ref::steal(PyObject_GetAttr((*found)->get(), variant_name->get()));
            if (!variant) return py::error_already_set();
            auto same = equal(variant.get(), value);
            if (!same) return py::error_already_set();
            return *same ? matched({}) : no_match();
        }
    }
    return no_match();
}

// Sets the names in pattern order through the locals object's own `_set`. A failure part way
// leaves the earlier names set.
py::PyResult<void> bind_all(PyObject* locals, const Bindings& bindings) {
    for (const auto& [name, value] : bindings) {
        py::Ref set = py::Ref::steal(PyObject_CallMethod(locals, "_set", "OO", name.get(), value.get()));
        if (!set) return py::error_already_set();
    }
    return {};
}

// The bindings are set only after the scope is pushed, so the guard can read them while a rejected
// case leaves none of them behind.
py::PyResult<bool> guard_holds(const Registry& registry, PyObject* locals, PyObject* guard, const Bindings& bindings) {
    py::Ref empty = py::Ref::steal(PyDict_New());
    if (!empty) return py::error_already_set();
    py::Ref pushed = py::Ref::steal(PyObject_CallMethod(registry.ctx.get(), "push_scope_with_capture", "O", empty.get()));
    if (!pushed) return py::error_already_set();
    // MORVEL_TRY returns early on an error. The inner lambda catches that return, so the scope
    // pushed above is closed whether the binding fails, the guard fails or it gives an answer.
    auto outcome = [&]() -> py::PyResult<bool> {
        MORVEL_TRY(bind_all(locals, bindings));
        return eval_truthy(registry, guard);
    }();
    return scope::close_after(std::move(outcome), registry.ctx.get(), "pop_scope");
}

// Raises morvel.exc's MorvelRuntimeError. If the module or the class cannot be loaded, that error
// is cleared and a plain RuntimeError with the same message takes its place; an error while
// creating the instance is passed on as it is.
py::Raised no_matching_pattern() {
    py::Ref exc = py::Ref::steal(PyImport_ImportModule("morvel.exc"));
    py::Ref cls = exc ? py::Ref::steal(PyObject_GetAttrString(exc.get(), "MorvelRuntimeError")) : py::Ref();
    if (!cls) {
        PyErr_Clear();
        return py::raise(PyExc_RuntimeError, "No matching pattern");
    }
    py::Ref instance = py::Ref::steal(PyObject_CallFunction(cls.get(), "s", "No matching pattern"));
    if (!instance) return py::error_already_set();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.get())), instance.get());
    return py::error_already_set();
}

}  // namespace

Handled eval_match(const Registry& registry, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 2) return py::raise(PyExc_TypeError, "match requires 2 arguments: value_expr, cases");
    // The subject is evaluated once, and each case is tried against that same value.
    auto subject = exec_node(registry, PyTuple_GET_ITEM(args, 0));
    if (!subject) return py::error_already_set();
    py::Ref locals = py::Ref::steal(PyObject_GetAttrString(registry.ctx.get(), "locals"));
    if (!locals) return py::error_already_set();
    py::Ref iterator = py::Ref::steal(PyObject_GetIter(PyTuple_GET_ITEM(args, 1)));
    if (!iterator) return py::error_already_set();
    // A null from PyIter_Next ends the loop both at the end of the cases and on an error; the
    // check after the loop tells the two apart.
    while (py::Ref match_case = py::Ref::steal(PyIter_Next(iterator.get()))) {
        if (!PyTuple_Check(match_case.get())) {
            py::raise_not_instance(match_case.get(), "tuple");
            return py::error_already_set();
        }
        if (PyTuple_GET_SIZE(match_case.get()) < 3)
            return py::raise(PyExc_TypeError, "Each case must be a (pattern, guard, body) tuple");
        auto bindings = match_pattern(registry, PyTuple_GET_ITEM(match_case.get(), 0), subject->get());
        if (!bindings) return py::error_already_set();
        if (!*bindings) continue;
        PyObject* guard = PyTuple_GET_ITEM(match_case.get(), 1);
        if (guard != Py_None) {
            auto holds = guard_holds(registry, locals.get(), guard, **bindings);
            if (!holds) return py::error_already_set();
            // A false guard is no error: the search goes on with the next case, and the current
            // frame has not received this case's names.
            if (!*holds) continue;
        }
        // A guard's own bindings went away with its scope, so the names are set again here, in the
        // current frame, before the body reads them.
        MORVEL_TRY(bind_all(locals.get(), **bindings));
        // An arm's body runs like an if branch's: names it binds first stay after the match.
        auto value = run_block_inline(registry, PyTuple_GET_ITEM(match_case.get(), 2));
        if (!value) return py::error_already_set();
        // The arm's value is also stored as the context's `result`, but only once the body has
        // finished without an error.
        if (PyObject_SetAttrString(registry.ctx.get(), "result", value->get()) < 0) return py::error_already_set();
        return std::optional<py::Ref>(std::move(*value));
    }
    if (PyErr_Occurred()) return py::error_already_set();
    return no_matching_pattern();
}

// Matches one pattern with no guard and without touching the locals. A mismatch gives None and a
// match without names gives an empty dict, so a caller must compare with None and not test for
// truth. If a pattern binds a name twice, the later value wins in the dict.
py::PyResult<py::Ref> match_pattern_method(const Registry& registry, PyObject* pattern, PyObject* value) {
    auto bindings = match_pattern(registry, pattern, value);
    if (!bindings) return py::error_already_set();
    if (!*bindings) return py::Ref::none();
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return py::error_already_set();
    for (const auto& [name, bound] : **bindings) {
        if (PyDict_SetItem(dict.get(), name.get(), bound.get()) < 0) return py::error_already_set();
    }
    return dict;
}

}  // namespace morvel::registry
