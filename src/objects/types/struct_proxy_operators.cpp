/*
 * Backs Python's arithmetic, bitwise, comparison, containment and hash slots for struct proxies
 * with methods found by name on the proxy itself. A slot function picks the method name, look_up
 * takes a new reference to the method under a shared borrow, and call_method runs it once that
 * borrow has ended. Results follow the C API: a new reference, or null (-1 for the integer slots)
 * with an exception set. NotImplemented passes between the layers as "no answer" and leads to the
 * other operand, a structural fallback or a TypeError. Hashing also writes to the instance,
 * marking it as hashed.
 */
#include "objects/types/struct_proxy_operators.h"

#include "base/siphash.h"
#include "objects/types/operator_methods.h"
#include "objects/types/py_struct_proxy.h"
#include "python/binding.h"

#include <string>
#include <utility>
#include <vector>

namespace morvel::types {
namespace {

// What an operation needs of a proxy, taken under a shared borrow that ends before any Python
// code runs.
struct MethodLookup {
    py::Ref method;  // empty: the proxy's methods have no such name
    std::string type_name;
};

// Copies out what the caller needs so that nothing points into the struct after the return:
// `borrow` is local and ends here, and the cloned reference keeps the method alive even if code
// run later replaces the method table. An absent name is a success with an empty `method`; the
// error result means an exception is set.
py::PyResult<MethodLookup> look_up(PyObject* proxy, std::string_view name) {
    py::Instance<MorvelStruct>* instance = as_struct_proxy(proxy);
    if (instance == nullptr) return py::raise_not_instance(proxy, "MorvelStruct");
    py::SharedBorrow borrow;
    if (!borrow.acquire(instance->header.borrow)) return py::error_already_set();
    const MorvelStruct& data = instance->value();
    MethodLookup found;
    if (const py::Ref* method = data.methods.find(name)) found.method = method->clone();
    found.type_name = data.type_name;
    return found;
}

// A null `other` selects the one-argument form, so a unary call differs from a binary call with
// None. The arguments are borrowed from the caller; the result is a new reference or null with the
// method's exception.
PyObject* call_method(const py::Ref& method, PyObject* proxy, PyObject* other) {
    PyObject* args[] = {proxy, other};
    return PyObject_Vectorcall(method.get(), args, other != nullptr ? 2 : 1, nullptr);
}

bool is_not_implemented(PyObject* result) { return result == Py_NotImplemented; }

// The two-operand slots: the left proxy's method first, then, for operators whose operands can
// change places, the right proxy's with that proxy first; NotImplemented when neither answers,
// so Python raises its TypeError.
// The operand's type as the VM names it in operator errors: a struct by its type's name.
std::string operand_type_name(PyObject* operand) {
    if (py::Instance<MorvelStruct>* proxy = as_struct_proxy(operand)) return proxy->value().type_name;
    return Py_TYPE(operand)->tp_name;
}

// Whether Python would still ask `other` after this slot declines: only a right operand of a
// type with number slots of its own that is not one of the plain builtin values.
bool other_may_answer(PyObject* other) {
    // The exact checks matter: a subclass of int or str may define reflected operators of its own,
    // so it falls through to the last test. A proxy on the right counts as unable to answer
    // because binary has already tried it where the operator allows that.
    if (PyLong_CheckExact(other) || PyFloat_CheckExact(other) || PyUnicode_CheckExact(other) || PyBool_Check(other) ||
        PyList_CheckExact(other) || PyTuple_CheckExact(other) || PyDict_CheckExact(other) || other == Py_None ||
        as_struct_proxy(other) != nullptr)
        return false;
    return Py_TYPE(other)->tp_as_number != nullptr;
}

// Python calls this slot when either operand is a proxy, so `left` may be a plain value. For 5 + p
// the first block is skipped, and if operands_commute accepts the operator, p's method is called
// as method(p, 5). The method gets no sign that the operands were swapped.
PyObject* binary(OperatorMethod id, PyObject* left, PyObject* right) {
    const std::string_view name = operator_method_name(id);
    if (as_struct_proxy(left) != nullptr) {
        PyObject* result = struct_op_call(left, name, right);
        // Null means the method raised. It is returned at once, so the right operand is not tried
        // with an exception pending.
        if (result == nullptr || !is_not_implemented(result)) return result;
        Py_DECREF(result);
    }
    if (as_struct_proxy(right) != nullptr && operands_commute(id)) {
        PyObject* result = struct_op_call(right, name, left);
        if (result == nullptr || !is_not_implemented(result)) return result;
        Py_DECREF(result);
    }
    // Nothing answers: the VM's text, which names struct operands by their type.
    const bool last_chance = as_struct_proxy(right) != nullptr || !other_may_answer(right);
    // Raising here would keep Python from trying the reflected operator of the right operand's
    // type, so the slot declines while that type may still answer.
    if (!last_chance) Py_RETURN_NOTIMPLEMENTED;
    // The symbol is found by using the enum value as an index, so kOperatorMethods must stay in
    // the order of OperatorMethod.
    py::raise(PyExc_TypeError, "unsupported operand type(s) for " +
                                   std::string(kOperatorMethods[static_cast<std::size_t>(id)].symbol) + ": '" +
                                   operand_type_name(left) + "' and '" + operand_type_name(right) + "'");
    return nullptr;
}

// A number slot receives the operands but no operator id, so the id is a template argument and
// every operator gets a function address of its own.
template <OperatorMethod Id>
PyObject* binary_slot(PyObject* left, PyObject* right) {
    return py::detail::guarded([&] { return binary(Id, left, right); }, nullptr);
}

// pow(s, o, m): the modulus is accepted and not passed on.
PyObject* power_slot(PyObject* left, PyObject* right, PyObject*) { return binary_slot<OperatorMethod::Pow>(left, right); }

template <OperatorMethod Id>
PyObject* unary_slot(PyObject* self) {
    return py::detail::guarded([&] { return struct_unary_op_call(self, operator_method_name(Id)); }, nullptr);
}

// Follows the sq_contains protocol: 1 for found, 0 for not found, -1 with an exception. The method
// may return any object, whose truth value decides.
int contains_slot(PyObject* self, PyObject* item) {
    return py::detail::guarded(
        [&]() -> int {
            auto lookup = look_up(self, operator_method_name(OperatorMethod::In));
            if (!lookup.ok()) return -1;
            py::Ref result;
            if (lookup.value().method) {
                result = py::Ref::steal(call_method(lookup.value().method, self, item));
                if (!result) return -1;
            }
            // `result` is still empty when there is no method, so a missing method and one that
            // declines end in the same TypeError. A method that raised has already returned above.
            if (!result || is_not_implemented(result.get())) {
                py::raise(PyExc_TypeError, "argument of type '" + lookup.value().type_name + "' is not iterable");
                return -1;
            }
            return PyObject_IsTrue(result.get());
        },
        -1);
}

// Turns the 1, 0 or -1 of the C-style tests into a new reference to True or False, or null when
// the exception is already set.
PyObject* truth_object(int truth) {
    if (truth < 0) return nullptr;
    return Py_NewRef(truth != 0 ? Py_True : Py_False);
}

// Indexed by Python's comparison codes, which run Py_LT 0, Py_LE 1, Py_EQ 2, Py_NE 3, Py_GT 4,
// Py_GE 5. Reordering the entries would call the wrong method.
constexpr OperatorMethod kComparisonMethods[] = {OperatorMethod::Lt, OperatorMethod::Le, OperatorMethod::Eq,
                                                 OperatorMethod::Ne, OperatorMethod::Gt, OperatorMethod::Ge};

// The result of ==: op_eq when it answers, structural equality otherwise.
int equal_for_inequality(PyObject* self, PyObject* other) {
    py::Ref result = py::Ref::steal(struct_op_call(self, operator_method_name(OperatorMethod::Eq), other));
    if (!result) return -1;
    if (is_not_implemented(result.get())) return struct_proxy_equal(self, other);
    return PyObject_IsTrue(result.get());
}

// `self` is the proxy even when it stood on the right, since Python then passes the mirrored code:
// 3 < p arrives as (p, 3, Py_GT) and looks for op_gt. The method's result is returned as it is,
// not reduced to a bool.
PyObject* compare_slot(PyObject* self, PyObject* other, int op) {
    return py::detail::guarded(
        [&]() -> PyObject* {
            // Must come before the lookup below, which uses `op` as an array index.
            if (op < Py_LT || op > Py_GE) Py_RETURN_NOTIMPLEMENTED;
            PyObject* result = struct_op_call(self, operator_method_name(kComparisonMethods[op]), other);
            if (result == nullptr || !is_not_implemented(result)) return result;
            Py_DECREF(result);
            // Equality is settled here and does not decline, so without an answer from op_eq, p ==
            // 5 is False and Python does not ask the other operand.
            if (op == Py_EQ) return truth_object(struct_proxy_equal(self, other));
            if (op == Py_NE) {
                // != without op_ne is the negation of ==, whichever way == is answered, so the two
                // never both hold.
                const int equal = equal_for_inequality(self, other);
                return equal < 0 ? nullptr : truth_object(equal == 0 ? 1 : 0);
            }
            // The ordering operators have no structural fallback; Python may still ask the other
            // operand before it raises.
            Py_RETURN_NOTIMPLEMENTED;
        },
        nullptr);
}

// The hash of the proxy's contents: the type name, 0xFF, then each field value's hash as eight
// little-endian bytes.
bool structural_hash(PyObject* self, const std::string& type_name, uint64_t& out) {
    // The values are copied out first because hashing a field can run Python code, which must not
    // meet a borrowed proxy. An empty field counts as None, as in struct_proxy_equal, so structs
    // that compare equal through this rule also hash alike. `self` must be a proxy, which the
    // caller's look_up has established.
    std::vector<py::Ref> values;
    {
        py::Instance<MorvelStruct>* instance = as_struct_proxy(self);
        py::SharedBorrow borrow;
        if (!borrow.acquire(instance->header.borrow)) return false;
        for (const py::Ref& value : instance->value().field_values) values.push_back(value ? value.clone() : py::Ref::none());
    }
    hashing::SipHasher13 hasher(hashing::SipKey{});
    hasher.write(type_name.data(), type_name.size());
    // The byte 0xFF does not occur in valid UTF-8, so for such a name it marks clearly where the
    // name ends and the field hashes begin.
    hasher.write_u8(0xFF);
    for (const py::Ref& value : values) {
        const Py_hash_t field = PyObject_Hash(value.get());
        // A field that cannot be hashed, such as a list, makes the whole struct unhashable with
        // that field's own exception.
        if (field == -1 && PyErr_Occurred()) return false;
        // Sign-extends first, so a negative hash gives the same eight bytes whatever the width of
        // Py_hash_t.
        hasher.write_u64_le(static_cast<uint64_t>(static_cast<int64_t>(field)));
    }
    out = hasher.finish();
    return true;
}

// Tries op_hash, then the structural hash, and marks the instance only after one of them has
// succeeded, so a failed attempt leaves it unmarked.
Py_hash_t hash_slot(PyObject* self) {
    return py::detail::guarded(
        [&]() -> Py_hash_t {
            auto lookup = look_up(self, kHashMethodName);
            if (!lookup.ok()) return -1;
            int64_t hash = 0;
            if (lookup.value().method) {
                py::Ref result = py::Ref::steal(call_method(lookup.value().method, self, nullptr));
                if (!result) return -1;
                // A result that is no integer, or one outside the 64-bit range, sets an exception
                // here. A plain -1 is a valid value, hence the second test.
                const long long converted = PyLong_AsLongLong(result.get());
                if (converted == -1 && PyErr_Occurred()) return -1;
                hash = converted;
            } else {
                auto eq = look_up(self, operator_method_name(OperatorMethod::Eq));
                if (!eq.ok()) return -1;
                // A custom op_eq may call two structs equal although their fields differ. Their
                // structural hashes would then differ too, which breaks the rule of dicts and sets
                // that equal keys hash alike.
                if (eq.value().method) {
                    py::raise(PyExc_TypeError,
                              "unhashable type: '" + lookup.value().type_name + "' (defines op_eq without op_hash)");
                    return -1;
                }
                uint64_t structural = 0;
                if (!structural_hash(self, lookup.value().type_name, structural)) return -1;
                hash = static_cast<int64_t>(structural);
            }
            // The exclusive borrow comes after the method or field hashes have run, since those
            // may use the proxy. If it cannot be had, the call fails and the computed hash is
            // dropped.
            py::Instance<MorvelStruct>* instance = as_struct_proxy(self);
            py::ExclusiveBorrow borrow;
            if (!borrow.acquire(instance->header.borrow)) return -1;
            instance->value().mark_hashed();
            // Python reserves -1 from tp_hash for errors, so a computed -1 is reported as -2.
            return hash == -1 ? -2 : static_cast<Py_hash_t>(hash);
        },
        -1);
}

template <class F>
void* raw(F function) {
    return reinterpret_cast<void*>(function);
}

}  // namespace

// Callers cannot tell a missing method from one that returned NotImplemented, and they treat both
// as no answer.
PyObject* struct_op_call(PyObject* proxy, std::string_view name, PyObject* other) {
    auto lookup = look_up(proxy, name);
    if (!lookup.ok()) return nullptr;
    if (!lookup.value().method) Py_RETURN_NOTIMPLEMENTED;
    return call_method(lookup.value().method, proxy, other);
}

PyObject* struct_unary_op_call(PyObject* proxy, std::string_view name) {
    auto lookup = look_up(proxy, name);
    if (!lookup.ok()) return nullptr;
    // There is no second operand to ask, so a missing method is an error at once.
    if (!lookup.value().method) {
        return py::raise(PyExc_TypeError, "bad operand type for unary op: '" + lookup.value().type_name + "'");
    }
    return call_method(lookup.value().method, proxy, nullptr);
}

int struct_proxy_equal(PyObject* proxy, PyObject* other) {
    py::Instance<MorvelStruct>* ours = as_struct_proxy(proxy);
    py::Instance<MorvelStruct>* theirs = as_struct_proxy(other);
    if (ours == nullptr || theirs == nullptr) return 0;
    std::vector<py::Ref> left;
    std::vector<py::Ref> right;
    {
        py::SharedBorrow ours_borrow;
        py::SharedBorrow theirs_borrow;
        // Both borrows are shared, so comparing a proxy with itself needs two shared borrows of
        // one instance at the same time.
        if (!ours_borrow.acquire(ours->header.borrow) || !theirs_borrow.acquire(theirs->header.borrow)) return -1;
        const MorvelStruct& a = ours->value();
        const MorvelStruct& b = theirs->value();
        if (a.type_name != b.type_name || a.field_values.size() != b.field_values.size()) return 0;
        for (const py::Ref& value : a.field_values) left.push_back(value ? value.clone() : py::Ref::none());
        for (const py::Ref& value : b.field_values) right.push_back(value ? value.clone() : py::Ref::none());
    }
    // The borrows end first: == of the fields may run code that uses either proxy.
    for (size_t i = 0; i < left.size(); ++i) {
        // PyObject_RichCompare takes no identity shortcut, unlike PyObject_RichCompareBool. A
        // struct holding a NaN float is therefore structurally unequal even to itself.
        py::Ref result = py::Ref::steal(PyObject_RichCompare(left[i].get(), right[i].get(), Py_EQ));
        if (!result) return -1;
        const int truth = PyObject_IsTrue(result.get());
        // Stops at the first field that differs (0) or fails (-1) and passes that value on. With
        // no fields the loop does not run and equal type names suffice.
        if (truth <= 0) return truth;
    }
    return 1;
}

// The rows are static, so the returned span stays valid after the call. Python leaves a type with
// tp_richcompare but no tp_hash unhashable, so those two rows belong together.
std::span<const py::Slot> struct_proxy_operator_slots() {
    static const py::Slot rows[] = {
        py::raw_slot(Py_nb_add, raw(&binary_slot<OperatorMethod::Add>)),
        py::raw_slot(Py_nb_subtract, raw(&binary_slot<OperatorMethod::Sub>)),
        py::raw_slot(Py_nb_multiply, raw(&binary_slot<OperatorMethod::Mul>)),
        py::raw_slot(Py_nb_true_divide, raw(&binary_slot<OperatorMethod::Div>)),
        py::raw_slot(Py_nb_floor_divide, raw(&binary_slot<OperatorMethod::FloorDiv>)),
        py::raw_slot(Py_nb_remainder, raw(&binary_slot<OperatorMethod::Mod>)),
        py::raw_slot(Py_nb_power, raw(&power_slot)),
        py::raw_slot(Py_nb_and, raw(&binary_slot<OperatorMethod::BAnd>)),
        py::raw_slot(Py_nb_or, raw(&binary_slot<OperatorMethod::BOr>)),
        py::raw_slot(Py_nb_xor, raw(&binary_slot<OperatorMethod::BXor>)),
        py::raw_slot(Py_nb_lshift, raw(&binary_slot<OperatorMethod::LShift>)),
        py::raw_slot(Py_nb_rshift, raw(&binary_slot<OperatorMethod::RShift>)),
        py::raw_slot(Py_nb_negative, raw(&unary_slot<OperatorMethod::Neg>)),
        py::raw_slot(Py_nb_positive, raw(&unary_slot<OperatorMethod::Pos>)),
        py::raw_slot(Py_nb_invert, raw(&unary_slot<OperatorMethod::BNot>)),
        py::raw_slot(Py_tp_richcompare, raw(&compare_slot)),
        py::raw_slot(Py_sq_contains, raw(&contains_slot)),
        py::raw_slot(Py_tp_hash, raw(&hash_slot)),
    };
    return rows;
}

}  // namespace morvel::types
