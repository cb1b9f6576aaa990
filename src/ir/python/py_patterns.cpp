// The pattern classes: construction, texts, equality, hashing, pickling and registration.
#include "ir/python/py_patterns.h"

#include <span>
#include <string_view>

#include "base/siphash.h"
#include "ir/python/py_node_support.h"
#include "python/registration.h"

namespace morvel::ir {

namespace {

// Builds, compares, hashes, prints and pickles the pattern objects, and describes their classes to
// the binding layer. Constructor arguments pass through the load helpers or become None when
// absent. Comparison runs through one template that borrows the other object, and hashing reads
// only what comparison also reads, so equal patterns hash alike. Pickled state is a dict, apart
// from the wildcard's None, and each setstate reads all it needs before it stores anything. The
// class descriptions at the end are built once each and handed out by reference; registration adds
// the classes to the module one by one.
py::PyResult<py::Ref> text_result(const std::string& text) {
    // The length is passed explicitly, so a NUL inside a name does not cut the text short. The
    // bytes are decoded as UTF-8, and bytes that do not decode surface here as a Python exception.
    py::Ref made = py::Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!made) return py::error_already_set();
    return made;
}

// Py_True and Py_False are shared objects, so the result is a new reference to one of them and
// cannot fail.
py::Ref pattern_truth(bool value) { return py::Ref::borrow(value ? Py_True : Py_False); }

// "<Label repr(held)>"
py::PyResult<py::Ref> labelled_repr(const char* label, PyObject* held) {
    std::string text = "<";
    text += label;
    text += ' ';
    // The held object's own repr is Python code and can raise; the half-built text is then dropped
    // and the exception passed on. A held string 'a' under PatternLiteral gives <PatternLiteral
    // 'a'>.
    if (!nodes::append_repr(text, held)) return py::error_already_set();
    text += '>';
    return text_result(text);
}

// Texts fed to the fixed-key hash: each name's bytes followed by 0xFF.
class NameHasher {
public:
    void name(std::string_view text) {
        // 0xFF never occurs in UTF-8, so it marks where a name ends: ("ab", "c") feeds ab FF c FF
        // while ("a", "bc") feeds a FF bc FF. Without it both pairs would feed the same bytes.
        bytes_.append(text);
        bytes_.push_back(static_cast<char>(0xFF));
    }
    void u64(std::uint64_t value) {
        // Lowest byte first, whatever the machine's byte order: the value 1 becomes 01 followed by
        // seven zero bytes.
        for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    Py_hash_t finish() const {
        static constexpr std::uint8_t kZeroKey[16] = {};
        const std::uint64_t hash = hashing::siphash_1_3(
            hashing::sip_key_from_bytes(kZeroKey),
            std::span(reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()));
        const auto value = static_cast<std::int64_t>(hash);
        // Python reserves -1 as the error result of a hash function, so a digest whose 64 bits are
        // all ones is moved to -2. Every other digest is kept, negative ones included.
        return value == -1 ? -2 : static_cast<Py_hash_t>(value);
    }

private:
    std::string bytes_;
};

py::PyResult<Py_hash_t> held_hash(PyObject* held) {
    const Py_hash_t hash = PyObject_Hash(held);
    // PyObject_Hash returns -1 only on failure, such as a TypeError for an unhashable list, so no
    // valid hash is lost by this test.
    if (hash == -1) return py::error_already_set();
    return hash;
}

// A required text argument: a str, never None; the error names the argument.
bool load_named_text(PyObject* object, const char* name, std::string& out) {
    // An absent argument succeeds and leaves `out` as the caller set it, which is empty in the
    // create methods. That allows an instance to be made without arguments and filled by setstate
    // afterwards. A passed None goes on to load_text instead.
    if (object == nullptr) return true;
    if (nodes::load_text(object, out)) return true;
    py::name_argument_error(name);
    return false;
}

// The variant argument: None or absent for none, otherwise a str.
bool load_variant(PyObject* object, std::optional<std::string>& out) {
    // Absent and None both clear `out`, so None passed explicitly means the same as leaving the
    // argument out. An empty str is different: it is stored as a present, empty variant.
    if (object == nullptr || object == Py_None) {
        out.reset();
        return true;
    }
    std::string text;
    if (!nodes::load_text(object, text)) {
        py::name_argument_error("variant");
        return false;
    }
    out = std::move(text);
    return true;
}

// Compares two instances of one class with `equal`, which reads both under a shared borrow. An
// object of any other class, or one held by a writer, is unequal.
template <class T, class Equal>
py::PyResult<py::Ref> compare_same_class(const T& self, PyObject* other, int op, Equal equal) {
    // Only == and != have a meaning here. For <, <=, > and >= NotImplemented lets Python try the
    // other operand and then raise its usual TypeError.
    if (op != Py_EQ && op != Py_NE) return py::Ref::borrow(Py_NotImplemented);
    bool same = false;
    py::Instance<T>* that = py::as_instance<T>(other);
    // Testing for a writer first turns that case into a plain "unequal"; the acquire below is then
    // left to report a failure as an exception.
    if (that != nullptr && !that->header.borrow.held_exclusively()) {
        // Held until the end of this block, so the other object's fields stay readable for the
        // whole of `equal`, even while that runs Python code through a held object's __eq__.
        py::Borrow<false> shared;
        if (!shared.acquire(that->header.borrow)) return py::error_already_set();
        // Three-way result: 1 equal, 0 unequal, -1 when a Python comparison raised. The -1 must be
        // handled before `same` is set, or an exception would be left pending behind a normal
        // result.
        const int result = equal(self, that->value());
        if (result < 0) return py::error_already_set();
        same = result == 1;
    }
    // One expression serves both operators: for unequal objects under !=, same is false and op ==
    // Py_EQ is false, so the result is True; under == the same objects give False.
    return pattern_truth(same == (op == Py_EQ));
}

// Python equality of two held objects: 1, 0, or -1 with the exception set.
int objects_equal(PyObject* a, PyObject* b) { return PyObject_RichCompareBool(a, b, Py_EQ); }

py::PyResult<py::Ref> state_of_one(const char* key, PyObject* held) {
    // The "O" format adds a reference for the dict, so the caller's hold on `held` is untouched.
    py::Ref state = py::Ref::steal(Py_BuildValue("{s:O}", key, held));
    if (!state) return py::error_already_set();
    return state;
}

// Reads one object from a state dict; null with the exception set.
PyObject* object_state(PyObject* state, const char* key) {
    // The dict check comes first because state_item is given the object as a dict. Callers treat
    // the result as borrowed from the state and wrap it in Ref::borrow before storing it.
    if (!nodes::check_state_dict(state)) return nullptr;
    return nodes::state_item(state, key);
}

// Does not check that `state` is a dict, so callers run check_state_dict first and rely on && to
// stop there. False covers both a failed lookup and an item that load_text refuses.
bool text_state(PyObject* state, const char* key, std::string& out) {
    PyObject* item = nodes::state_item(state, key);
    return item != nullptr && nodes::load_text(item, out);
}

// Constexpr so that the entry can sit in the constexpr method tables below; each class supplies
// its own pattern_tag through T.
template <class T>
constexpr py::Method tag_method() {
    return py::method<&T::pattern_tag>("pattern_tag", "pattern_tag($self)\n--\n\nThe pattern's kind number.");
}

}  // namespace

// The kind comes from the object's class alone, without calling pattern_tag, so the two must
// agree. A new pattern class needs a branch here as well as its PatternKind number, or its objects
// are reported as no pattern at all.
std::optional<PatternKind> pattern_kind_of(PyObject* object) noexcept {
    if (py::as_instance<PatternWildcardObject>(object) != nullptr) return PatternKind::Wildcard;
    if (py::as_instance<PatternLiteralObject>(object) != nullptr) return PatternKind::Literal;
    if (py::as_instance<PatternVarObject>(object) != nullptr) return PatternKind::Var;
    if (py::as_instance<PatternOrObject>(object) != nullptr) return PatternKind::Or;
    if (py::as_instance<PatternTupleObject>(object) != nullptr) return PatternKind::Tuple;
    if (py::as_instance<PatternStructObject>(object) != nullptr) return PatternKind::Struct;
    if (py::as_instance<PatternEnumObject>(object) != nullptr) return PatternKind::Enum;
    return std::nullopt;
}

// ---- PatternWildcard ----

py::PyResult<py::Ref> PatternWildcardObject::repr() const { return text_result("<PatternWildcard>"); }

// There are no fields to read, so this tests only the class and takes no borrow: any two wildcards
// are equal, which is why their hash can be a constant.
py::PyResult<py::Ref> PatternWildcardObject::compare(PyObject* other, int op) const {
    if (op != Py_EQ && op != Py_NE) return py::Ref::borrow(Py_NotImplemented);
    const bool same = py::as_instance<PatternWildcardObject>(other) != nullptr;
    return pattern_truth(same == (op == Py_EQ));
}

// ---- PatternLiteral ----

PatternLiteralObject PatternLiteralObject::create(py::Ref value) {
    // An empty Ref means the argument was absent. Storing None instead keeps the held pointer
    // usable by repr, comparison and hashing, which pass it straight to Python.
    return PatternLiteralObject(value ? std::move(value) : py::Ref::none());
}

py::PyResult<py::Ref> PatternLiteralObject::repr() const { return labelled_repr("PatternLiteral", value_object()); }

// Equality is that of the held values, so literals holding 1, 1.0 and True are all equal to each
// other.
py::PyResult<py::Ref> PatternLiteralObject::compare(PyObject* other, int op) const {
    return compare_same_class(*this, other, op, [](const PatternLiteralObject& a, const PatternLiteralObject& b) {
        return objects_equal(a.value_object(), b.value_object());
    });
}

// Taking the value's own hash keeps step with compare: 1, 1.0 and True hash alike in Python, and
// so do their literals. A literal holding a list raises TypeError.
py::PyResult<Py_hash_t> PatternLiteralObject::hash() const { return held_hash(value_object()); }

py::PyResult<py::Ref> PatternLiteralObject::getstate() const { return state_of_one("value", value_object()); }

py::PyResult<void> PatternLiteralObject::setstate(PyObject* state) {
    PyObject* item = object_state(state, "value");
    if (item == nullptr) return py::error_already_set();
    // The item belongs to the state dict, so a reference of its own is taken. Since the lookup has
    // already succeeded, a bad state leaves the old value in place.
    held_.refs[0] = py::Ref::borrow(item);
    return {};
}

// ---- PatternVar ----

py::PyResult<PatternVarObject> PatternVarObject::create(PyObject* name) {
    std::string text;
    // A value that is not a str fails here with the exception naming "name", before any object is
    // built.
    if (!load_named_text(name, "name", text)) return py::error_already_set();
    return PatternVarObject(std::move(text));
}

py::PyResult<py::Ref> PatternVarObject::repr() const { return text_result("<PatternVar " + name_ + ">"); }

py::PyResult<py::Ref> PatternVarObject::compare(PyObject* other, int op) const {
    return compare_same_class(*this, other, op, [](const PatternVarObject& a, const PatternVarObject& b) {
        return a.name_ == b.name_ ? 1 : 0;
    });
}

// Built from the name alone, the one field compare looks at, so equal variables hash alike.
Py_hash_t PatternVarObject::hash() const noexcept { return nodes::name_hash(name_); }

py::PyResult<py::Ref> PatternVarObject::getstate() const {
    // "s#" takes a pointer and a Py_ssize_t length, hence the cast; the key "name" must stay the
    // one that setstate looks up.
    py::Ref state = py::Ref::steal(Py_BuildValue("{s:s#}", "name", name_.data(), static_cast<Py_ssize_t>(name_.size())));
    if (!state) return py::error_already_set();
    return state;
}

py::PyResult<void> PatternVarObject::setstate(PyObject* state) {
    // Loaded into a local first, so a failed read cannot leave name_ half changed.
    std::string name;
    if (!nodes::check_state_dict(state) || !text_state(state, "name", name)) return py::error_already_set();
    name_ = std::move(name);
    return {};
}

// ---- PatternOr, PatternTuple ----

template <PatternListRole Role>
PatternListObject<Role> PatternListObject<Role>::create(py::Ref patterns) {
    // Whatever object is passed is kept without a check of its type or its elements; an absent
    // argument becomes None.
    return PatternListObject(patterns ? std::move(patterns) : py::Ref::none());
}

template <PatternListRole Role>
py::PyResult<py::Ref> PatternListObject<Role>::repr() const {
    return labelled_repr(Role == PatternListRole::Or ? "PatternOr" : "PatternTuple", patterns_object());
}

template <PatternListRole Role>
py::PyResult<py::Ref> PatternListObject<Role>::compare(PyObject* other, int op) const {
    // The role is part of the type, so a PatternOr and a PatternTuple never compare equal, even
    // around the same object. Within one role Python's container rules apply: a list and a tuple
    // with the same elements are unequal.
    return compare_same_class(*this, other, op, [](const PatternListObject& a, const PatternListObject& b) {
        return objects_equal(a.patterns_object(), b.patterns_object());
    });
}

template <PatternListRole Role>
py::PyResult<Py_hash_t> PatternListObject<Role>::hash() const {
    // Works only when the held object is hashable: a tuple of hashable patterns is, while a list
    // raises TypeError, which is passed on.
    return held_hash(patterns_object());
}

template <PatternListRole Role>
py::PyResult<py::Ref> PatternListObject<Role>::getstate() const {
    return state_of_one("patterns", patterns_object());
}

template <PatternListRole Role>
py::PyResult<void> PatternListObject<Role>::setstate(PyObject* state) {
    PyObject* item = object_state(state, "patterns");
    if (item == nullptr) return py::error_already_set();
    // Replaces the held object only once the lookup has succeeded, and takes its own reference
    // because the state dict still owns the item.
    held_.refs[0] = py::Ref::borrow(item);
    return {};
}

// The member templates are defined in this source file, so these two instantiations provide the
// code that other files link against. A further role would need its own line here.
template class PatternListObject<PatternListRole::Or>;
template class PatternListObject<PatternListRole::Tuple>;

// ---- PatternStruct ----

py::PyResult<PatternStructObject> PatternStructObject::create(PyObject* name, py::Ref fields, PyObject* variant) {
    std::string text;
    // The name is checked before the variant, so when both are wrong the error names "name".
    if (!load_named_text(name, "name", text)) return py::error_already_set();
    std::optional<std::string> variant_text;
    if (!load_variant(variant, variant_text)) return py::error_already_set();
    // Fields are kept as given, with None for an absent argument; only the two texts are checked.
    return PatternStructObject(std::move(text), fields ? std::move(fields) : py::Ref::none(), std::move(variant_text));
}

py::PyResult<py::Ref> PatternStructObject::repr() const {
    // With name Option and variant Some this gives <PatternStruct Option.Some>, without a variant
    // <PatternStruct Option>. The fields are not shown, so patterns that print alike may still be
    // unequal.
    return text_result("<PatternStruct " + name_ + (variant_ ? "." + *variant_ : std::string()) + ">");
}

py::PyResult<py::Ref> PatternStructObject::compare(PyObject* other, int op) const {
    return compare_same_class(*this, other, op, [](const PatternStructObject& a, const PatternStructObject& b) {
        // The texts are compared first, so Python code in the fields' __eq__ runs only when name
        // and variant agree. An absent variant is unequal to an empty one.
        if (a.name_ != b.name_ || a.variant_ != b.variant_) return 0;
        return objects_equal(a.fields_object(), b.fields_object());
    });
}

// Fields take no part, so patterns that differ only in them hash alike.
Py_hash_t PatternStructObject::hash() const noexcept {
    NameHasher hasher;
    hasher.name(name_);
    // Records whether a variant follows, which keeps an absent variant apart from an empty one:
    // name P feeds P FF and eight zero bytes for the former, and P FF 01, seven zero bytes and FF
    // for the latter.
    hasher.u64(variant_ ? 1 : 0);
    if (variant_) hasher.name(*variant_);
    return hasher.finish();
}

py::PyResult<py::Ref> PatternStructObject::getstate() const {
    py::Ref variant = variant_ ? py::Ref::steal(PyUnicode_FromStringAndSize(
                                     variant_->data(), static_cast<Py_ssize_t>(variant_->size())))
                               : py::Ref::none();
    // An absent variant is None, not null, so a null here can only mean that making the str
    // failed.
    if (!variant) return py::error_already_set();
    // "O" gives the dict its own references to the fields and the variant, so the local `variant`
    // may release its hold on return.
    py::Ref state = py::Ref::steal(Py_BuildValue("{s:s#,s:O,s:O}", "name", name_.data(),
                                                 static_cast<Py_ssize_t>(name_.size()), "fields", fields_object(),
                                                 "variant", variant.get()));
    if (!state) return py::error_already_set();
    return state;
}

// Everything is read before anything changes, so a bad state leaves the object as it was.
py::PyResult<void> PatternStructObject::setstate(PyObject* state) {
    std::string name;
    if (!nodes::check_state_dict(state) || !text_state(state, "name", name)) return py::error_already_set();
    PyObject* fields = nodes::state_item(state, "fields");
    if (fields == nullptr) return py::error_already_set();
    // Unlike name and fields, the variant may be missing from the state: the lookup then yields
    // null, which load_variant reads as no variant. The pointer is borrowed from the dict.
    PyObject* variant = PyDict_GetItemString(state, "variant");
    std::optional<std::string> variant_text;
    if (!load_variant(variant, variant_text)) return py::error_already_set();
    name_ = std::move(name);
    held_.refs[0] = py::Ref::borrow(fields);
    variant_ = std::move(variant_text);
    return {};
}

// ---- PatternEnum ----

py::PyResult<PatternEnumObject> PatternEnumObject::create(PyObject* enum_name, PyObject* variant_name) {
    std::string enum_text;
    std::string variant_text;
    // Checked left to right, stopping at the first failure, so the exception names the first bad
    // argument.
    if (!load_named_text(enum_name, "enum_name", enum_text) ||
        !load_named_text(variant_name, "variant_name", variant_text))
        return py::error_already_set();
    return PatternEnumObject(std::move(enum_text), std::move(variant_text));
}

py::PyResult<py::Ref> PatternEnumObject::repr() const {
    return text_result("<PatternEnum " + enum_name_ + "." + variant_name_ + ">");
}

py::PyResult<py::Ref> PatternEnumObject::compare(PyObject* other, int op) const {
    return compare_same_class(*this, other, op, [](const PatternEnumObject& a, const PatternEnumObject& b) {
        // Both texts must match exactly, case included; no Python code runs, so this never yields
        // -1.
        return a.enum_name_ == b.enum_name_ && a.variant_name_ == b.variant_name_ ? 1 : 0;
    });
}

Py_hash_t PatternEnumObject::hash() const noexcept {
    NameHasher hasher;
    // The order and the end mark that name() adds both count: Color, Red feeds Color FF Red FF,
    // which differs from the bytes for Red, Color.
    hasher.name(enum_name_);
    hasher.name(variant_name_);
    return hasher.finish();
}

py::PyResult<py::Ref> PatternEnumObject::getstate() const {
    // Both keys must match those read in setstate, and each text goes with its explicit length.
    py::Ref state = py::Ref::steal(Py_BuildValue("{s:s#,s:s#}", "enum_name", enum_name_.data(),
                                                 static_cast<Py_ssize_t>(enum_name_.size()), "variant_name",
                                                 variant_name_.data(), static_cast<Py_ssize_t>(variant_name_.size())));
    if (!state) return py::error_already_set();
    return state;
}

py::PyResult<void> PatternEnumObject::setstate(PyObject* state) {
    std::string enum_name;
    std::string variant_name;
    // The dict check has to come first, and both texts go into locals, so a state with a good
    // enum_name and a bad variant_name changes neither field.
    if (!nodes::check_state_dict(state) || !text_state(state, "enum_name", enum_name) ||
        !text_state(state, "variant_name", variant_name))
        return py::error_already_set();
    enum_name_ = std::move(enum_name);
    variant_name_ = std::move(variant_name);
    return {};
}

// ---- class descriptions ----

namespace {

// The signature followed by "--" and an empty line is the form from which CPython derives
// __text_signature__, so the separator must be kept exactly.
constexpr const char* kGetStateDoc = "__getstate__($self)\n--\n\n";
constexpr const char* kSetStateDoc = "__setstate__($self, state)\n--\n\n";

// The description every pattern class shares but for its name, docstring and attributes.
template <class T>
py::ClassSpec pattern_class_spec(const char* name, const char* doc, std::span<const py::Property> properties) {
    static constexpr py::Method methods[] = {
        tag_method<T>(),
        py::method<&T::getstate>("__getstate__", kGetStateDoc),
        py::method<&T::setstate>("__setstate__", kSetStateDoc),
    };
    static constexpr py::Slot slots[] = {py::slot_repr<&T::repr>(), py::slot_compare<&T::compare>(),
                                         py::slot_hash<&T::hash>()};
    return py::ClassSpec{
        .name = name,
        .module = "morvel._zolt",
        .doc = doc,
        .constructor = py::constructor<&T::create>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
    };
}

}  // namespace

// Written out rather than taken from pattern_class_spec because this class has no properties and
// its __setstate__ names the ignored parameter _state.
const py::ClassSpec& python_class(py::Tag<PatternWildcardObject>) {
    static constexpr py::Method methods[] = {
        tag_method<PatternWildcardObject>(),
        py::method<&PatternWildcardObject::getstate>("__getstate__", kGetStateDoc),
        py::method<&PatternWildcardObject::setstate>("__setstate__", "__setstate__($self, _state)\n--\n\n"),
    };
    static constexpr py::Slot slots[] = {py::slot_repr<&PatternWildcardObject::repr>(),
                                         py::slot_compare<&PatternWildcardObject::compare>(),
                                         py::slot_hash<&PatternWildcardObject::hash>()};
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const py::ClassSpec spec{
        .name = "PatternWildcard",
        .module = "morvel._zolt",
        .doc = "PatternWildcard()\n--\n\nPattern that matches anything without capturing.",
        .constructor = py::constructor<&PatternWildcardObject::create>(),
        .methods = methods,
        .slots = slots,
    };
    return spec;
}

const py::ClassSpec& python_class(py::Tag<PatternLiteralObject>) {
    // Only a getter is given, so Python code can read `value` but not assign it. The array is
    // static because the spec refers to it after this function returns.
    static constexpr py::Property properties[] = {py::getter<&PatternLiteralObject::value>("value")};
    static const py::ClassSpec spec = pattern_class_spec<PatternLiteralObject>(
            "PatternLiteral", "PatternLiteral(value=None)\n--\n\nPattern that matches a literal value.", properties);
    return spec;
}

const py::ClassSpec& python_class(py::Tag<PatternVarObject>) {
    static constexpr py::Property properties[] = {py::getter<&PatternVarObject::name>("name")};
    static const py::ClassSpec spec = pattern_class_spec<PatternVarObject>(
            "PatternVar", "PatternVar(name=...)\n--\n\nPattern that captures the matched value into a variable.", properties);
    return spec;
}

const py::ClassSpec& python_class(py::Tag<PatternOrObject>) {
    static constexpr py::Property properties[] = {py::getter<&PatternOrObject::patterns>("patterns")};
    static const py::ClassSpec spec = pattern_class_spec<PatternOrObject>(
            "PatternOr", "PatternOr(patterns=None)\n--\n\nPattern that matches any of multiple patterns.", properties);
    return spec;
}

const py::ClassSpec& python_class(py::Tag<PatternTupleObject>) {
    static constexpr py::Property properties[] = {py::getter<&PatternTupleObject::patterns>("patterns")};
    static const py::ClassSpec spec = pattern_class_spec<PatternTupleObject>(
            "PatternTuple",
            "PatternTuple(patterns=None)\n--\n\n"
            "Pattern that matches and destructures tuples/lists: (a, b) or (a, *rest, b)", properties);
    return spec;
}

const py::ClassSpec& python_class(py::Tag<PatternStructObject>) {
    // `variant` gives Python the bare variant name, not the qualified one; joining it to `name`
    // with a dot happens only in repr.
    static constexpr py::Property properties[] = {
        py::getter<&PatternStructObject::name>("name"),
        py::getter<&PatternStructObject::fields>("fields"),
        py::getter<&PatternStructObject::variant>("variant"),
    };
    static const py::ClassSpec spec = pattern_class_spec<PatternStructObject>(
            "PatternStruct",
            "PatternStruct(name=..., fields=None, variant=None)\n--\n\n"
            "Pattern that matches a struct instance and destructures its fields.\n\n"
            "For union variants (e.g. Option.Some{value}), variant is set to the variant name (\"Some\"),\n"
            "and the runtime matches against the qualified name \"Option.Some\". For plain struct\n"
            "patterns (e.g. Point{x, y}), variant is None.", properties);
    return spec;
}

const py::ClassSpec& python_class(py::Tag<PatternEnumObject>) {
    static constexpr py::Property properties[] = {
        py::getter<&PatternEnumObject::enum_name>("enum_name"),
        py::getter<&PatternEnumObject::variant_name>("variant_name"),
    };
    static const py::ClassSpec spec = pattern_class_spec<PatternEnumObject>(
            "PatternEnum",
            "PatternEnum(enum_name=..., variant_name=...)\n--\n\nPattern that matches an enum variant by name.", properties);
    return spec;
}

int register_pattern_classes(PyObject* module) {
    // Stops at the first failure and returns -1; classes added before that are not removed from
    // the module here.
    if (py::module_add_type<PatternLiteralObject>(module) < 0) return -1;
    if (py::module_add_type<PatternVarObject>(module) < 0) return -1;
    if (py::module_add_type<PatternWildcardObject>(module) < 0) return -1;
    if (py::module_add_type<PatternOrObject>(module) < 0) return -1;
    if (py::module_add_type<PatternTupleObject>(module) < 0) return -1;
    if (py::module_add_type<PatternStructObject>(module) < 0) return -1;
    return py::module_add_type<PatternEnumObject>(module);
}

}  // namespace morvel::ir
