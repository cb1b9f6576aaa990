// User types on the tree-walking executor: struct definitions (fields with defaults evaluated
// once, C3 inheritance, own methods, trait methods, the abstract check), trait records kept in
// the globals under `__traits__` with their resolution for a struct, enum and union types, and
// what calls add for struct instances: `init` after construction and the `super` of bound methods.
#include "exec/tree/registry/operations.h"
#include "exec/tree/registry/python_support.h"

#include "objects/types/py_enum_type.h"
#include "objects/types/py_method_objects.h"
#include "objects/types/py_struct_mro.h"
#include "objects/types/py_struct_proxy.h"
#include "objects/types/py_struct_type.h"
#include "objects/types/py_union_type.h"
#include "python/type_object.h"
#include "runtime/exception_kind.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace morvel::registry {
namespace {

using types::MorvelStructType;
using types::PyMethodTable;

Handled none() { return std::optional<py::Ref>(py::Ref::none()); }

// Copies the characters out as UTF-8, so the result does not depend on the Python object staying
// alive. A str that has no UTF-8 form, such as one with a lone surrogate, fails with the error
// Python set.
py::PyResult<std::string> text(PyObject* object) {
    if (!PyUnicode_Check(object)) {
        py::raise_not_instance(object, "str");
        return py::error_already_set();
    }
    const char* utf8 = PyUnicode_AsUTF8(object);
    if (utf8 == nullptr) return py::error_already_set();
    return std::string(utf8);
}

// Hands back a borrowed pointer, good only while the tuple lives; callers that keep the element
// take their own reference. Only the upper bound is tested, so the index must not be negative.
py::PyResult<PyObject*> item(PyObject* tuple, Py_ssize_t index) {
    if (!PyTuple_Check(tuple)) {
        py::raise_not_instance(tuple, "tuple");
        return py::error_already_set();
    }
    if (index >= PyTuple_GET_SIZE(tuple)) return py::raise(PyExc_IndexError, "tuple index out of range");
    return PyTuple_GET_ITEM(tuple, index);
}

py::PyResult<std::vector<std::string>> texts_of(PyObject* iterable) {
    auto items = items_of(iterable);
    if (!items) return py::error_already_set();
    std::vector<std::string> texts;
    for (const py::Ref& each : *items) {
        auto t = text(each.get());
        if (!t) return py::error_already_set();
        texts.push_back(std::move(*t));
    }
    return texts;
}

py::Ref unicode(const std::string& s) {
    return py::Ref::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

py::PyResult<py::Ref> globals_of(const Registry& registry) {
    py::Ref globals = py::Ref::steal(PyObject_GetAttrString(registry.ctx.get(), "globals"));
    if (!globals) return py::error_already_set();
    return globals;
}

// Uses the `get` method of the globals object with None as the fallback. A name bound to None and
// a name not bound at all therefore look the same to the callers.
py::PyResult<py::Ref> globals_get(const Registry& registry, const std::string& name) {
    auto globals = globals_of(registry);
    if (!globals) return py::error_already_set();
    py::Ref key = unicode(name);
    if (!key) return py::error_already_set();
    py::Ref found = py::Ref::steal(PyObject_CallMethod(globals->get(), "get", "OO", key.get(), Py_None));
    if (!found) return py::error_already_set();
    return found;
}

py::PyResult<void> globals_set(const Registry& registry, const std::string& name, PyObject* value) {
    auto globals = globals_of(registry);
    if (!globals) return py::error_already_set();
    py::Ref key = unicode(name);
    if (!key || PyObject_SetItem(globals->get(), key.get(), value) < 0) return py::error_already_set();
    return {};
}

py::Raised runtime_error(const std::string& message) { return py::raise(PyExc_RuntimeError, message); }

// The pointer leads into the Python object and owns nothing, so the caller must hold a reference
// to that object while it uses the result. Null and objects of other types, None included, give
// null.
const MorvelStructType* as_struct_type(PyObject* object) {
    if (object == nullptr || !PyObject_TypeCheck(object, py::type_object<MorvelStructType>())) return nullptr;
    return &py::instance_of<MorvelStructType>(object)->value();
}

// Needs a tuple, since the size macro checks no type; callers read the spec through item() first,
// which rejects anything else. Only the True object itself counts, so a two-element spec or a
// third element of 1 means an instance method.
bool is_static_flag(PyObject* spec) {
    return PyTuple_GET_SIZE(spec) >= 3 && PyTuple_GET_ITEM(spec, 2) == Py_True;
}

// ---- traits ----

struct ResolvedTraits {
    std::vector<std::pair<std::string, py::Ref>> methods;  // first-appearance order
    PyMethodTable static_methods;
    // Requirements still open. Each carries its static flag beside the name, because a static
    // implementation does not settle an instance method.
    std::set<values::AbstractMethod> pending;
};

py::PyResult<py::Ref> trait_record(PyObject* table, const std::string& name) {
    py::Ref key = unicode(name);
    if (!key) return py::error_already_set();
    py::Ref record = py::Ref::steal(PyObject_GetItem(table, key.get()));
    if (!record) return py::error_already_set();
    return record;
}

py::PyResult<bool> table_has(PyObject* table, const std::string& name) {
    py::Ref key = unicode(name);
    if (!key) return py::error_already_set();
    const int has = PySequence_Contains(table, key.get());
    if (has < 0) return py::error_already_set();
    return has != 0;
}

py::PyResult<std::vector<std::string>> parents_of(PyObject* record) {
    py::Ref extends = py::Ref::steal(PyObject_GetItem(record, py::Ref::steal(PyUnicode_FromString("extends")).get()));
    if (!extends) return py::error_already_set();
    return texts_of(extends.get());
}

// Depth-first walk that appends a trait after its parents, so that a child's definitions are
// merged later and replace theirs. With C extending A and B, and B extending A, the order is A, B,
// C. `visiting` is the path being walked and reveals a cycle; `visited` holds finished traits and
// makes a shared parent appear once. The caller passes the same collections for each trait a
// struct implements.
py::PyResult<void> linearize_trait(PyObject* table, const std::string& name, std::unordered_set<std::string>& visiting,
                                   std::unordered_set<std::string>& visited, std::vector<std::string>& order) {
    if (visited.contains(name)) return {};
    if (visiting.contains(name)) return runtime_error("Cycle detected in trait hierarchy involving '" + name + "'");
    auto has = table_has(table, name);
    if (!has) return py::error_already_set();
    if (!*has) return runtime_error("Trait '" + name + "' not found");
    auto record = trait_record(table, name);
    if (!record) return py::error_already_set();
    auto parents = parents_of(record->get());
    if (!parents) return py::error_already_set();
    // The mark is removed once the parents are done, so meeting the trait again through another
    // branch finds it finished instead of reporting a cycle.
    visiting.insert(name);
    for (const std::string& parent : *parents) MORVEL_TRY(linearize_trait(table, parent, visiting, visited, order));
    visiting.erase(name);
    visited.insert(name);
    order.push_back(name);
    return {};
}

// Searches upward from `start`, which is not itself compared with `target`. `pushed` lets a name
// onto the stack once, so a shared ancestor is read once and the loop ends even on a cycle. A name
// without a record is passed over, where linearize_trait would raise.
py::PyResult<bool> trait_extends(PyObject* table, const std::string& start, const std::string& target) {
    std::vector<std::string> stack{start};
    std::unordered_set<std::string> pushed{start};
    while (!stack.empty()) {
        const std::string name = std::move(stack.back());
        stack.pop_back();
        auto has = table_has(table, name);
        if (!has) return py::error_already_set();
        if (!*has) continue;
        auto record = trait_record(table, name);
        if (!record) return py::error_already_set();
        auto parents = parents_of(record->get());
        if (!parents) return py::error_already_set();
        for (const std::string& parent : *parents) {
            if (parent == target) return true;
            if (pushed.insert(parent).second) stack.push_back(parent);
        }
    }
    return false;
}

// Unlike in trait_record, a missing key is no error: it reads as None, and resolve_struct_traits
// skips that group of methods.
py::PyResult<py::Ref> record_entry(PyObject* record, const char* key) {
    py::Ref found = py::Ref::steal(PyObject_CallMethod(record, "get", "sO", key, Py_None));
    if (!found) return py::error_already_set();
    return found;
}

// Merges the traits along the linear order, later over earlier. With A and B unrelated and both
// defining `run`, implementing both fails; if B extends A, B's `run` wins; if the struct declares
// `run` itself, the clash is let through.
py::PyResult<ResolvedTraits> resolve_struct_traits(PyObject* table, const std::vector<std::string>& implemented,
                                                   const std::unordered_set<std::string>& own_names) {
    std::unordered_set<std::string> visiting, visited;
    std::vector<std::string> order;
    for (const std::string& name : implemented) MORVEL_TRY(linearize_trait(table, name, visiting, visited, order));
    ResolvedTraits resolved;
    std::unordered_map<std::string, std::string> owner, static_owner;
    PyMethodTable methods;
    for (const std::string& trait : order) {
        auto record = trait_record(table, trait);
        if (!record) return py::error_already_set();
        for (const bool is_static : {false, true}) {
            auto entry = record_entry(record->get(), is_static ? "static_methods" : "methods");
            if (!entry) return py::error_already_set();
            if (entry->get() == Py_None) continue;
            py::Ref pairs = py::Ref::steal(PyObject_CallMethod(entry->get(), "items", nullptr));
            if (!pairs) return py::error_already_set();
            auto listed = items_of(pairs.get());
            if (!listed) return py::error_already_set();
            // Instance and static methods have separate owners, so a static and an instance method
            // of one name from two traits do not clash.
            auto& owners = is_static ? static_owner : owner;
            for (const py::Ref& pair : *listed) {
                auto name_object = item(pair.get(), 0);
                auto callable = name_object ? item(pair.get(), 1) : py::PyResult<PyObject*>(py::error_already_set());
                if (!callable) return py::error_already_set();
                auto name = text(*name_object);
                if (!name) return py::error_already_set();
                auto previous = owners.find(*name);
                if (previous != owners.end() && previous->second != trait && !own_names.contains(*name)) {
                    // Parents come first in the order, so only the current trait can extend the
                    // earlier owner, not the reverse. The comparison is with the latest owner: if
                    // B and C both extend A and all three define `run`, C is measured against B
                    // and conflicts.
                    auto extends = trait_extends(table, trait, previous->second);
                    if (!extends) return py::error_already_set();
                    if (!*extends)
                        return runtime_error(std::string(is_static ? "Static method '" : "Method '") + *name +
                                             "' has conflicting definitions from traits '" + previous->second +
                                             "' and '" + trait + "'");
                }
                resolved.pending.erase(values::AbstractMethod{*name, is_static});
                owners[*name] = trait;
                if (is_static) {
                    resolved.static_methods.insert_or_assign(*name, py::Ref::borrow(*callable));
                } else {
                    methods.insert_or_assign(*name, py::Ref::borrow(*callable));
                }
            }
        }
        // Runs after this trait's concrete methods are merged, so a name already offered is not
        // recorded as open. With the erase above, the order does not matter: an abstract `run` in
        // an earlier trait is settled by a later body, and one in a later trait by an earlier
        // body.
        for (const bool is_static : {false, true}) {
            auto entry = record_entry(record->get(), is_static ? "abstract_static_methods" : "abstract_methods");
            if (!entry) return py::error_already_set();
            if (entry->get() == Py_None) continue;
            auto names = texts_of(entry->get());
            if (!names) return py::error_already_set();
            for (const std::string& name : *names) {
                const bool offered = is_static ? resolved.static_methods.contains(name) : methods.contains(name);
                if (!offered) resolved.pending.insert(values::AbstractMethod{name, is_static});
            }
        }
    }
    for (auto& entry : methods) resolved.methods.emplace_back(entry.key, entry.value.clone());
    return resolved;
}

// ---- super ----

py::PyResult<py::Ref> collect_super(const Registry& registry, const std::vector<std::string>& mro, std::size_t start,
                                    PyObject* instance) {
    // For each name the first type at or after `start` wins, and `sources` records which type
    // supplied it. With the order D, B, C, A and start 1, a method held by both B and C comes from
    // B. Names not bound to a struct type are skipped, and static methods are not offered.
    PyMethodTable methods;
    std::unordered_map<std::string, std::string> sources;
    for (std::size_t i = start; i < mro.size(); ++i) {
        auto found = globals_get(registry, mro[i]);
        if (!found) return py::error_already_set();
        const MorvelStructType* type = as_struct_type(found->get());
        if (type == nullptr) continue;
        for (const auto& entry : type->methods) {
            if (methods.insert_if_absent(entry.key, entry.value.clone())) sources[entry.key] = mro[i];
        }
    }
    // An empty reference, not an error, says that there is nothing to offer; run_struct_init then
    // sets no super.
    if (methods.empty()) return py::Ref();
    return types::make_super_proxy(py::Ref::borrow(instance), std::move(methods), std::move(sources), std::nullopt, {});
}

const MorvelStructType* type_of_instance(PyObject* instance) {
    py::Instance<types::MorvelStruct>* proxy = types::as_struct_proxy(instance);
    if (proxy == nullptr || !proxy->value().struct_type) return nullptr;
    return as_struct_type(proxy->value().struct_type.get());
}

// Whether `type` holds `method` under `name` only because one of its own ancestors defines it.
py::PyResult<bool> inherited_within(const Registry& registry, const MorvelStructType& type, const std::string& name,
                                    PyObject* method, bool is_static) {
    // Index 0 is the type itself and is left out. Methods are compared by object identity:
    // inheriting copies the reference, so an inherited method is the ancestor's very object, while
    // an override is a different one even if its code is equal.
    for (std::size_t i = 1; i < type.mro.size(); ++i) {
        auto found = globals_get(registry, type.mro[i]);
        if (!found) return py::error_already_set();
        const MorvelStructType* ancestor = as_struct_type(found->get());
        if (ancestor == nullptr) continue;
        const py::Ref* same = (is_static ? ancestor->static_methods : ancestor->methods).find(name);
        if (same != nullptr && same->get() == method) return true;
    }
    return false;
}

}  // namespace

// Works in stages: field defaults, the optional arguments, inheritance along the method order, own
// methods, trait methods, and last the abstract check. Later stages rely on the names gathered
// earlier. The type is built as a local value and bound in the globals only at the end, so a
// failure at any stage binds nothing. The name is read as it stands, whereas eval_enum_def
// evaluates its name.
Handled eval_struct(const Registry& registry, PyObject* args) {
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    if (count < 2) return py::raise(PyExc_TypeError, "struct requires 2 arguments: name, fields");
    auto name = text(PyTuple_GET_ITEM(args, 0));
    if (!name) return py::error_already_set();
    PyObject* fields = PyTuple_GET_ITEM(args, 1);
    if (!PyTuple_Check(fields)) {
        py::raise_not_instance(fields, "tuple");
        return py::error_already_set();
    }
    std::vector<std::string> own_fields;
    std::vector<py::Ref> own_defaults;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(fields); ++i) {
        PyObject* spec = PyTuple_GET_ITEM(fields, i);
        auto field_name = item(spec, 0);
        // When the first element cannot be read, the second is not tried and the error already set
        // is passed on, so the one test below covers both. Method specs and trait fields are read
        // in the same way.
        auto flag = field_name ? item(spec, 1) : py::PyResult<PyObject*>(py::error_already_set());
        if (!flag) return py::error_already_set();
        auto field_text = text(*field_name);
        if (!field_text) return py::error_already_set();
        if (!PyBool_Check(*flag)) {
            py::raise_not_instance(*flag, "bool");
            return py::error_already_set();
        }
        // An empty reference means no default, which differs from a default of None. It is pushed
        // as well, so own_defaults stays in step with own_fields.
        py::Ref default_value;
        if (*flag == Py_True) {
            auto node = item(spec, 2);
            if (!node) return py::error_already_set();
            auto evaluated = exec_node(registry, *node);
            if (!evaluated) return py::error_already_set();
            default_value = std::move(*evaluated);
        }
        own_fields.push_back(std::move(*field_text));
        own_defaults.push_back(std::move(default_value));
    }

    std::vector<std::string> traits;
    std::vector<std::string> bases;
    PyObject* method_specs = nullptr;
    if (count == 3) {
        PyObject* third = PyTuple_GET_ITEM(args, 2);
        const Py_ssize_t length = PyObject_Length(third);
        if (length < 0) return py::error_already_set();
        // A third argument that is the last may hold trait names or method specs, and its first
        // element decides: a str means traits, anything else methods. An empty sequence takes the
        // trait path and yields none.
        bool methods_list = false;
        if (length > 0) {
            py::Ref first = py::Ref::steal(PySequence_GetItem(third, 0));
            if (!first) return py::error_already_set();
            methods_list = !PyUnicode_Check(first.get());
        }
        if (methods_list) {
            method_specs = third;
        } else {
            auto listed = texts_of(third);
            if (!listed) return py::error_already_set();
            traits = std::move(*listed);
        }
    } else if (count >= 4) {
        auto listed = texts_of(PyTuple_GET_ITEM(args, 2));
        if (!listed) return py::error_already_set();
        traits = std::move(*listed);
        PyObject* base_arg = PyTuple_GET_ITEM(args, 3);
        // A str has to be recognised before the general case, because it is iterable too: `Point`
        // would otherwise be read as the five bases P, o, i, n and t.
        if (PyUnicode_Check(base_arg)) {
            auto base = text(base_arg);
            if (!base) return py::error_already_set();
            bases.push_back(std::move(*base));
        } else if (base_arg != Py_None) {
            auto items = items_of(base_arg);
            if (!items) return py::error_already_set();
            for (const py::Ref& each : *items) {
                if (!PyUnicode_Check(each.get())) continue;
                auto base = text(each.get());
                if (!base) return py::error_already_set();
                bases.push_back(std::move(*base));
            }
        }
        if (count > 4) method_specs = PyTuple_GET_ITEM(args, 4);
    }

    MorvelStructType type;
    type.name = *name;
    type.bases = bases;
    type.mro = {*name};
    PyMethodTable inherited_methods, inherited_static;
    std::vector<std::string> inherited_fields;
    std::vector<py::Ref> inherited_defaults;
    if (!bases.empty()) {
        auto globals = globals_of(registry);
        if (!globals) return py::error_already_set();
        // The callback supplies the order of each base that is a struct type and nothing for other
        // objects. For D over B and C, both extending A, the result is D, B, C, A; the struct
        // itself comes first, which is why the loop below starts at 1.
        auto mro = types::compute_struct_mro(*name, bases, globals->get(), [](PyObject* object) -> std::optional<std::vector<std::string>> {
            if (const MorvelStructType* base = as_struct_type(object)) return base->mro;
            return std::nullopt;
        });
        if (!mro) return runtime_error(mro.error().text);
        type.mro = std::move(*mro);
        std::unordered_set<std::string> seen_fields;
        for (std::size_t i = 1; i < type.mro.size(); ++i) {
            const std::string& entry = type.mro[i];
            // A built-in exception may stand in the order, but it brings no struct fields or
            // methods. Without this test it would have to be bound to a struct type to get past
            // the checks below.
            if (exceptions::exception_kind_from_name(entry) != exceptions::ExceptionKind::NotBuiltin) continue;
            auto found = globals_get(registry, entry);
            if (!found) return py::error_already_set();
            if (found->get() == Py_None) return runtime_error("Unknown base struct '" + entry + "' in extends");
            const MorvelStructType* base = as_struct_type(found->get());
            if (base == nullptr) return runtime_error("Base '" + entry + "' is not a MorvelStructType");
            // A base already lists the fields it inherited, so a name can come up several times;
            // the first along the order wins, with its default. If B extends A(x) and adds y, and
            // C extends B and adds z, B gives x and y, A's x is dropped, and C ends with x, y, z.
            for (std::size_t f = 0; f < base->field_names.size(); ++f) {
                if (!seen_fields.insert(base->field_names[f]).second) continue;
                inherited_fields.push_back(base->field_names[f]);
                inherited_defaults.push_back(f < base->defaults.size() ? base->defaults[f].clone() : py::Ref());
            }
            // Each name comes from the first type along the order that defines it itself: a
            // base's copy of what it inherited waits for the type it came from, so in a diamond
            // the right side's override beats the left side's inherited original.
            for (const auto& method : base->methods) {
                // Take the order D, B, C, A, with `f` defined in A and overridden in C. B's `f` is
                // A's object and is passed over, C's is taken, and A's then finds the name already
                // present.
                auto inherited = inherited_within(registry, *base, method.key, method.value.get(), false);
                if (!inherited) return py::error_already_set();
                if (!*inherited) inherited_methods.insert_if_absent(method.key, method.value.clone());
            }
            for (const auto& method : base->static_methods) {
                auto inherited = inherited_within(registry, *base, method.key, method.value.get(), true);
                if (!inherited) return py::error_already_set();
                if (!*inherited) inherited_static.insert_if_absent(method.key, method.value.clone());
            }
        }
        // Runs once the whole order has been walked, so a clash with a distant ancestor is found
        // too. A repeated name would otherwise stand twice in field_names.
        for (const std::string& own : own_fields) {
            if (seen_fields.contains(own)) return runtime_error("Struct '" + *name + "' redefines inherited field '" + own + "'");
        }
    }
    // Inherited fields come before own ones, and the two lists stay parallel: the default at an
    // index belongs to the field name at that index.
    type.field_names = std::move(inherited_fields);
    type.defaults = std::move(inherited_defaults);
    for (std::size_t i = 0; i < own_fields.size(); ++i) {
        type.field_names.push_back(std::move(own_fields[i]));
        type.defaults.push_back(std::move(own_defaults[i]));
    }

    // Holds the names of all own specs, static and abstract ones included. A name in it keeps out
    // inherited and trait instance methods and lets trait conflicts on that name pass.
    std::unordered_set<std::string> own_names;
    values::AbstractMethodSet abstract;
    for (const auto& method : inherited_static) type.static_methods.insert_or_assign(method.key, method.value.clone());
    if (method_specs != nullptr) {
        auto specs = items_of(method_specs);
        if (!specs) return py::error_already_set();
        for (const py::Ref& spec : *specs) {
            auto method_name = item(spec.get(), 0);
            auto body = method_name ? item(spec.get(), 1) : py::PyResult<PyObject*>(py::error_already_set());
            if (!body) return py::error_already_set();
            auto method_text = text(*method_name);
            if (!method_text) return py::error_already_set();
            const bool is_static = is_static_flag(spec.get());
            own_names.insert(*method_text);
            // A spec without a body declares an abstract method. Its name is already in own_names,
            // so an instance method of that name is not filled in from a base or a trait, and the
            // declaration stays open.
            if (*body == Py_None) {
                abstract.insert(values::AbstractMethod{*method_text, is_static});
                continue;
            }
            auto evaluated = exec_node(registry, *body);
            if (!evaluated) return py::error_already_set();
            // The clone must come before the next statement, which moves the evaluated callable
            // into the method table.
            if (*method_text == "init") type.init = evaluated->clone();
            (is_static ? type.static_methods : type.methods).insert_or_assign(*method_text, std::move(*evaluated));
        }
    }
    // Counted before the traits add their requirements. A struct that declares an abstract method
    // itself may stay abstract and leave trait requirements open as well; one that declares none
    // must have them all met.
    const std::size_t own_abstract = abstract.size();
    for (const auto& method : inherited_methods) {
        if (!own_names.contains(method.key)) type.methods.insert_if_absent(method.key, method.value.clone());
    }

    if (!traits.empty()) {
        auto table = globals_get(registry, "__traits__");
        if (!table) return py::error_already_set();
        if (table->get() == Py_None) return runtime_error("No traits registered (missing __traits__ in globals)");
        auto resolved = resolve_struct_traits(table->get(), traits, own_names);
        if (!resolved) return py::error_already_set();
        for (auto& [method_name, callable] : resolved->methods) {
            // For instance methods this gives the precedence own, then trait, then base: a trait's
            // method replaces one inherited from a base struct but not one the struct declares.
            if (!own_names.contains(method_name)) type.methods.insert_or_assign(method_name, std::move(callable));
        }
        for (auto& entry : resolved->static_methods) type.static_methods.insert_if_absent(entry.key, entry.value.clone());
        for (const values::AbstractMethod& pending : resolved->pending) {
            if (!own_names.contains(pending.name)) abstract.insert(pending);
        }
    }

    // Strikes out what the finished tables provide, whatever the source, so a trait's requirement
    // can be met by a method from a base struct. This has to wait until all methods are in. erase
    // returns the next position, hence the loop has no step of its own.
    for (auto it = abstract.begin(); it != abstract.end();) {
        const bool implemented = it->is_static ? type.static_methods.contains(it->name) : type.methods.contains(it->name);
        it = implemented ? abstract.erase(it) : std::next(it);
    }
    if (!abstract.empty() && own_abstract == 0) {
        std::vector<std::string> missing;
        for (const values::AbstractMethod& method : abstract) missing.push_back(method.name);
        // One name can be open both as a static and as an instance method. Sorting brings such
        // repeats together for unique, and the message lists each name once in a fixed order.
        std::sort(missing.begin(), missing.end());
        missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
        std::string listed;
        for (const std::string& method : missing) listed += (listed.empty() ? "'" : ", '") + method + "'";
        return runtime_error("struct '" + *name + "' must implement abstract method(s): " + listed);
    }
    type.abstract_methods = std::move(abstract);
    py::Ref object = py::make_instance<MorvelStructType>(std::move(type));
    if (!object) return py::error_already_set();
    MORVEL_TRY(globals_set(registry, *name, object.get()));
    return none();
}

// Stores the definition as a plain dict under its name in the trait table. Parents are not looked
// up here: an unknown parent, a cycle or a conflict shows only when eval_struct resolves a struct
// that implements the trait. A trait may thus name a parent defined after it. Defining a name
// again replaces its record.
Handled eval_trait_def(const Registry& registry, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 3) return py::raise(PyExc_TypeError, "trait requires at least 3 arguments: name, extends, fields");
    auto name = text(PyTuple_GET_ITEM(args, 0));
    if (!name) return py::error_already_set();
    auto parents = texts_of(PyTuple_GET_ITEM(args, 1));
    if (!parents) return py::error_already_set();
    py::Ref extends = py::Ref::steal(PyList_New(0));
    py::Ref fields = py::Ref::steal(PyList_New(0));
    py::Ref methods = py::Ref::steal(PyDict_New());
    py::Ref static_methods = py::Ref::steal(PyDict_New());
    py::Ref abstract = py::Ref::steal(PyList_New(0));
    py::Ref abstract_static = py::Ref::steal(PyList_New(0));
    if (!extends || !fields || !methods || !static_methods || !abstract || !abstract_static) return py::error_already_set();
    for (const std::string& parent : *parents) {
        py::Ref p = unicode(parent);
        if (!p || PyList_Append(extends.get(), p.get()) < 0) return py::error_already_set();
    }
    auto field_items = items_of(PyTuple_GET_ITEM(args, 2));
    if (!field_items) return py::error_already_set();
    for (const py::Ref& field : *field_items) {
        auto field_name = item(field.get(), 0);
        auto node = field_name ? item(field.get(), 1) : py::PyResult<PyObject*>(py::error_already_set());
        if (!node) return py::error_already_set();
        // Only checks that the name is a str; the name object itself goes into the record. A field
        // without a default node is stored with None, just like one whose default evaluates to
        // None.
        if (!text(*field_name)) return py::error_already_set();
        py::Ref value = py::Ref::none();
        if (*node != Py_None) {
            auto evaluated = exec_node(registry, *node);
            if (!evaluated) return py::error_already_set();
            value = std::move(*evaluated);
        }
        py::Ref pair = py::Ref::steal(PyTuple_Pack(2, *field_name, value.get()));
        if (!pair || PyList_Append(fields.get(), pair.get()) < 0) return py::error_already_set();
    }
    if (PyTuple_GET_SIZE(args) >= 4) {
        auto specs = items_of(PyTuple_GET_ITEM(args, 3));
        if (!specs) return py::error_already_set();
        for (const py::Ref& spec : *specs) {
            auto method_name = item(spec.get(), 0);
            auto body = method_name ? item(spec.get(), 1) : py::PyResult<PyObject*>(py::error_already_set());
            if (!body) return py::error_already_set();
            if (!text(*method_name)) return py::error_already_set();
            const bool is_static = is_static_flag(spec.get());
            // Names without a body go to lists and evaluated bodies to dicts, each split by the
            // static flag. Of two bodies under one name and kind, the later is kept.
            if (*body == Py_None) {
                if (PyList_Append(is_static ? abstract_static.get() : abstract.get(), *method_name) < 0)
                    return py::error_already_set();
                continue;
            }
            auto evaluated = exec_node(registry, *body);
            if (!evaluated) return py::error_already_set();
            if (PyDict_SetItem(is_static ? static_methods.get() : methods.get(), *method_name, evaluated->get()) < 0)
                return py::error_already_set();
        }
    }
    py::Ref record = py::Ref::steal(Py_BuildValue("{s:O,s:O,s:O,s:O,s:O,s:O}", "extends", extends.get(), "fields",
                                                  fields.get(), "methods", methods.get(), "static_methods",
                                                  static_methods.get(), "abstract_methods", abstract.get(),
                                                  "abstract_static_methods", abstract_static.get()));
    if (!record) return py::error_already_set();
    // Read only after the defaults and bodies have run. Had one of them registered the first
    // trait, an earlier look would have found no table, and the fresh one would have replaced that
    // trait's.
    auto table = globals_get(registry, "__traits__");
    if (!table) return py::error_already_set();
    py::Ref key = unicode(*name);
    if (!key) return py::error_already_set();
    if (table->get() == Py_None) {
        py::Ref fresh = py::Ref::steal(PyDict_New());
        if (!fresh || PyDict_SetItem(fresh.get(), key.get(), record.get()) < 0) return py::error_already_set();
        MORVEL_TRY(globals_set(registry, "__traits__", fresh.get()));
    } else if (PyObject_SetItem(table->get(), key.get(), record.get()) < 0) {
        return py::error_already_set();
    }
    return none();
}

// Both arguments are nodes and are evaluated, the name first. The variants must come out as a
// tuple whose items are all str; a list is refused even with the right items.
Handled eval_enum_def(const Registry& registry, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 2) return py::raise(PyExc_TypeError, "enum: expected (name, variants)");
    auto name_value = exec_node(registry, PyTuple_GET_ITEM(args, 0));
    if (!name_value) return py::error_already_set();
    auto name = text(name_value->get());
    if (!name) return py::error_already_set();
    auto variants_value = exec_node(registry, PyTuple_GET_ITEM(args, 1));
    if (!variants_value) return py::error_already_set();
    if (!PyTuple_Check(variants_value->get())) {
        py::raise_not_instance(variants_value->get(), "tuple");
        return py::error_already_set();
    }
    auto variants = texts_of(variants_value->get());
    if (!variants) return py::error_already_set();
    py::Ref object = py::make_instance<types::MorvelEnumType>(types::enum_type_init(*name, *variants));
    if (!object) return py::error_already_set();
    MORVEL_TRY(globals_set(registry, *name, object.get()));
    return none();
}

// Evaluates the name, the type parameters and the variants in that order. Each variant must be a
// tuple of at least a name and its fields, and further elements are ignored. A variant `Some` with
// the single field (`value`, type) is kept as `Some` with the field name `value`.
Handled eval_union_def(const Registry& registry, PyObject* args) {
    if (PyTuple_GET_SIZE(args) < 3) return py::raise(PyExc_TypeError, "union: expected (name, type_params, variants)");
    auto name_value = exec_node(registry, PyTuple_GET_ITEM(args, 0));
    if (!name_value) return py::error_already_set();
    auto name = text(name_value->get());
    if (!name) return py::error_already_set();
    auto params_value = exec_node(registry, PyTuple_GET_ITEM(args, 1));
    if (!params_value) return py::error_already_set();
    auto params = texts_of(params_value->get());
    if (!params) return py::error_already_set();
    auto variants_value = exec_node(registry, PyTuple_GET_ITEM(args, 2));
    if (!variants_value) return py::error_already_set();
    auto variant_items = items_of(variants_value->get());
    if (!variant_items) return py::error_already_set();
    std::vector<types::UnionVariantSpec> variants;
    for (const py::Ref& variant : *variant_items) {
        if (!PyTuple_Check(variant.get())) {
            py::raise_not_instance(variant.get(), "tuple");
            return py::error_already_set();
        }
        if (PyTuple_GET_SIZE(variant.get()) < 2) return py::raise(PyExc_TypeError, "union: variant must be (name, fields)");
        auto variant_name = text(PyTuple_GET_ITEM(variant.get(), 0));
        if (!variant_name) return py::error_already_set();
        // A typed field comes as (name, type): its name is what the variant keeps.
        auto field_items = items_of(PyTuple_GET_ITEM(variant.get(), 1));
        if (!field_items) return py::error_already_set();
        std::vector<std::string> field_names;
        for (const py::Ref& field : *field_items) {
            // A field that is not a tuple stands for its own name. An empty tuple is not unpacked
            // and is then refused by text().
            PyObject* field_name = PyTuple_Check(field.get()) && PyTuple_GET_SIZE(field.get()) > 0
                                       ? PyTuple_GET_ITEM(field.get(), 0)
                                       : field.get();
            auto field_text = text(field_name);
            if (!field_text) return py::error_already_set();
            field_names.push_back(std::move(*field_text));
        }
        variants.push_back(types::UnionVariantSpec{std::move(*variant_name), std::move(field_names)});
    }
    auto object = types::make_union_type(*name, std::move(*params), variants);
    if (!object) return py::error_already_set();
    MORVEL_TRY(globals_set(registry, *name, object->get()));
    return none();
}

// The search starts just above the type the method came from, not above the instance's type, so
// chained super calls move on along the order. With D, B, C, A, a method from B starts at 2 and
// sees C and A; one from A would start at 4, past the end, and gets an empty reference. Without a
// source found in the order, the start is 1.
py::PyResult<py::Ref> bound_method_super(const Registry& registry, PyObject* bound) {
    const types::BoundMorvelMethod& method = py::instance_of<types::BoundMorvelMethod>(bound)->value();
    if (!method.instance) return py::Ref();
    const MorvelStructType* type = type_of_instance(method.instance.get());
    if (type == nullptr || type->bases.empty()) return py::Ref();
    std::size_t start = 1;
    if (method.source_struct) {
        auto at = std::find(type->mro.begin(), type->mro.end(), *method.source_struct);
        if (at != type->mro.end()) start = static_cast<std::size_t>(at - type->mro.begin()) + 1;
    }
    if (start >= type->mro.size()) return py::Ref();
    return collect_super(registry, type->mro, start, method.instance.get());
}

// Returns the result unchanged when it is not a struct instance or its type has no init. Otherwise
// init is called with the instance alone and its return value is dropped, so the caller still gets
// the instance. An error in init takes the place of the result.
py::PyResult<py::Ref> run_struct_init(const Registry& registry, py::Ref result) {
    const MorvelStructType* type = type_of_instance(result.get());
    if (type == nullptr || !type->init) return result;
    const bool has_bases = !type->bases.empty();
    if (has_bases && type->mro.size() >= 2) {
        // Start 1 leaves out the instance's own type, so the proxy offers what the bases define.
        // It is put on the context before init runs, because the call itself passes only the
        // instance.
        auto proxy = collect_super(registry, type->mro, 1, result.get());
        if (!proxy) return py::error_already_set();
        if (*proxy && PyObject_SetAttrString(registry.ctx.get(), "_pending_super", proxy->get()) < 0)
            return py::error_already_set();
    }
    // The call runs Python code, so init is held by its own reference meanwhile. `type` is not
    // read after it; has_bases was copied beforehand.
    py::Ref init = type->init.clone();
    py::Ref ran = py::Ref::steal(PyObject_CallOneArg(init.get(), result.get()));
    if (!ran) return py::error_already_set();
    // init has succeeded by now, so a failure to reset the attribute is cleared: a result must not
    // be returned with a Python error still set.
    if (has_bases && PyObject_SetAttrString(registry.ctx.get(), "_pending_super", Py_None) < 0) PyErr_Clear();
    return result;
}

// Answers false when there is no type object, since the type check cannot be given null.
bool is_bound_morvel_method(PyObject* object) {
    PyTypeObject* type = types::bound_morvel_method_type_object();
    return type != nullptr && PyObject_TypeCheck(object, type);
}

}  // namespace morvel::registry
