// One walker serves both evaluators: a match case and a destructuring differ only in what a
// value of the wrong shape gives (no match, or an error) and in which pattern kinds they take.
#include "exec/vm/pattern_matching.h"

#include "exec/vm/ops/comparison.h"
#include "objects/types/py_struct_proxy.h"
#include "python/binding.h"
#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/value_equality.h"

#include <Python.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvel::vm {

using compiler::CompiledPattern;
using compiler::PatternKind;
using values::Value;

namespace {

// A mismatch is an ordinary answer here, kept apart from failure: Step carries either one of these
// two outcomes or an error, and an error ends the whole match instead of letting another
// alternative try.
enum class Outcome : bool { NoMatch, Matched };
using Step = Result<Outcome, VMError>;

// The answer of a destructuring to a pattern kind it does not take, to a star outside a tuple, and
// to a second star in one tuple. A match case meeting those last two gives NoMatch instead.
VMError cannot_unpack_pattern() { return VMError::runtime_error("Cannot unpack assignment pattern"); }

// Reported as an internal fault, not as a mismatch or a Python exception: it means the registry
// contradicts itself, which no subject value should be able to cause.
VMError registry_fault(std::string_view what) {
    return VMError::internal_fault("struct pattern met " + std::string(what));
}

// The bindings made so far; whatever has not been handed out is given back.
class BindingSink {
public:
    explicit BindingSink(values::StructRegistry& registry) : registry_(registry) {}
    // Covers the paths that return early with an error or no match. After take() the list is
    // empty, so nothing that was handed out is released here.
    ~BindingSink() { truncate(0); }
    BindingSink(const BindingSink&) = delete;
    BindingSink& operator=(const BindingSink&) = delete;

    size_t size() const { return list_.size(); }
    // Takes over the caller's count of the word.
    void adopt(uint64_t slot, Value owned) { list_.push_back(MatchBinding{slot, owned}); }
    // Retains before adopting, so a failed retain leaves no entry in the list that the destructor
    // would release without owning a count.
    Result<void, VMError> copy(uint64_t slot, Value borrowed) {
        MORVEL_TRY(vm_value_retain(registry_, borrowed));
        adopt(slot, borrowed);
        return {};
    }
    // Gives back the bindings past `length` (an alternative that did not match made them).
    void truncate(size_t length) {
        // With `length` at or past the end the loop does nothing, and the min below keeps resize
        // from growing the list with empty bindings.
        for (size_t i = length; i < list_.size(); ++i) vm_value_discard(registry_, list_[i].value);
        list_.resize(std::min(length, list_.size()));
    }
    // Moves the counts to the caller along with the list; the exchange leaves an empty list
    // behind, so the destructor does not release them a second time.
    MatchBindingList take() { return std::exchange(list_, {}); }

private:
    values::StructRegistry& registry_;
    MatchBindingList list_;
};

// Struct, symbol and function words have no Python form in this build; the classes they stand
// for (struct proxies, enum variants, VM functions) are not iterable.
std::string_view unconverted_class_name(Value v) {
    // An empty answer means the word is none of these three, which items_of takes as a sign that a
    // failed conversion was a real error and not just a value that cannot be iterated.
    if (v.is_struct()) return "MorvelStruct";
    if (v.is_symbol()) return "MorvelEnumVariant";
    if (v.is_function()) return "VMFunction";
    return {};
}

// For error messages, so it must not fail itself: an exception raised while fetching the name is
// cleared and the word "value" stands in.
std::string type_name_or_value(PyObject* object) {
    py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(object)));
    const char* text = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        return "value";
    }
    // The characters belong to `name`, so they are copied into the returned string before that
    // reference is dropped.
    return text;
}

// Walks the pattern recursively, with tuple elements coming back to match() through item().
// Subject words are borrowed throughout, and what must outlive the walk goes into the sink with a
// count of its own. A step that fails halfway leaves its bindings there; alternatives() or the
// sink's destructor gives them back.
class Matcher {
public:
    Matcher(const PatternTables& tables, bool assigning, BindingSink& sink)
        : tables_(tables), assigning_(assigning), sink_(sink) {}

    Step match(const CompiledPattern& pattern, Value v) {
        switch (pattern.kind) {
            case PatternKind::Wildcard: return Outcome::Matched;
            case PatternKind::Variable: return bind_copy(pattern.slot, v);
            case PatternKind::Tuple: return tuple(pattern, v);
            case PatternKind::Literal:
                if (assigning_) return err(cannot_unpack_pattern());
                return literal(pattern.literal.get(), v);
            case PatternKind::Alternatives:
                if (assigning_) return err(cannot_unpack_pattern());
                return alternatives(pattern, v);
            case PatternKind::Struct:
                if (assigning_) return err(cannot_unpack_pattern());
                return structure(pattern, v);
            case PatternKind::Enum:
                if (assigning_) return err(cannot_unpack_pattern());
                return enumeration(pattern, v);
            case PatternKind::Star: break;  // only meaningful as a tuple element
        }
        // Reached by a star that is not directly an element of a tuple, since tuple() handles its
        // own star without passing it to match().
        if (assigning_) return err(cannot_unpack_pattern());
        return Outcome::NoMatch;
    }

private:
    Step bind_copy(uint64_t slot, Value v) {
        MORVEL_TRY(sink_.copy(slot, v));
        return Outcome::Matched;
    }

    // A numeric verdict is final, even for two words with the same bits. Identity and then general
    // equality are consulted just when the numeric comparison cannot decide.
    Step literal(Value constant, Value v) {
        switch (values::values_equal_numeric(v, constant)) {
            case values::NumericEquality::Equal: return Outcome::Matched;
            case values::NumericEquality::NotEqual: return Outcome::NoMatch;
            case values::NumericEquality::Undecided: break;
        }
        // The same handle is the same object: Python is not asked.
        if (v.bits == constant.bits) return Outcome::Matched;
        auto same = ops::value_equal(v, constant);
        if (!same) return err(std::move(same).error());
        return *same ? Outcome::Matched : Outcome::NoMatch;
    }

    // The first option that matches wins, and an error stops the search at once. The mark protects
    // what enclosing patterns bound earlier: for (a, (b, 1) | c) against (5, (6, 7)), a is bound
    // and the mark is 1; the first option binds b, fails on 7 and is cut back to 1, then c takes
    // (6, 7) while a stays.
    Step alternatives(const CompiledPattern& pattern, Value v) {
        const size_t mark = sink_.size();
        for (const CompiledPattern& option : pattern.children) {
            auto step = match(option, v);
            if (!step || *step == Outcome::Matched) return step;
            sink_.truncate(mark);
        }
        return Outcome::NoMatch;
    }

    // The items of an iterable as a tuple or a list of our own (so Python code run by a nested
    // comparison cannot change them); absent when the value is not iterable.
    Result<py::Ref, VMError> items_of(Value v, bool& iterable) {
        // Tells the caller how to read an empty reference: it comes back without an error when the
        // value is simply not iterable, and this flag stays false.
        iterable = false;
        auto object = value_to_python(v);
        if (!object) {
            std::string_view unconverted = unconverted_class_name(v);
            if (unconverted.empty()) return err(std::move(object).error());
            if (assigning_) return err(VMError::type_error("Cannot unpack non-iterable " + std::string(unconverted)));
            return py::Ref();
        }
        // An exact tuple cannot change, so it is used without a copy. A tuple subclass may define
        // its own __iter__ and takes the general path, as does a list, which could be altered
        // during the match.
        if (PyTuple_CheckExact(object->get())) {
            iterable = true;
            return std::move(*object);
        }
        // Anything Python can iterate is accepted, so the str "ab" fits a pattern of two elements
        // and a dict supplies its keys.
        py::Ref iterator = py::Ref::steal(PyObject_GetIter(object->get()));
        if (!iterator) {
            // Only "not iterable" is a shape mismatch; whatever else __iter__ raised propagates.
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) return err(take_python_error());
            PyErr_Clear();
            if (assigning_)
                return err(VMError::type_error("Cannot unpack non-iterable " + type_name_or_value(object->get())));
            return py::Ref();
        }
        // The length must be known before elements are paired, so the iterator is drained first.
        // An exception raised on the way is an error in both modes, unlike a value that has no
        // iterator.
        py::Ref items = py::Ref::steal(PySequence_List(iterator.get()));
        if (!items) return err(take_python_error());
        iterable = true;
        return items;
    }

    Step item(const CompiledPattern& element, PyObject* items, Py_ssize_t i) {
        // A borrowed reference: the caller's tuple or list keeps the object alive, and the index
        // must already lie within its size.
        PyObject* object = PyTuple_Check(items) ? PyTuple_GET_ITEM(items, i) : PyList_GET_ITEM(items, i);
        auto word = value_from_python(object);
        if (!word) return err(std::move(word).error());
        // The bindings hold counts of their own; the converted item goes again.
        Step step = match(element, *word);
        // Done before the step is looked at, so the word's count is returned on a match, a
        // mismatch and an error alike.
        vm_value_discard(tables_.structs, *word);
        return step;
    }

    // Elements before the star pair with the first items, those after it with the last, and the
    // star takes what lies between. For (a, *b, c) against five items, n is 3 and star is 1: a
    // gets item 0, c gets item 4, and b gets the slice from 1 up to 4.
    Step tuple(const CompiledPattern& pattern, Value v) {
        bool iterable = false;
        auto items = items_of(v, iterable);
        if (!items) return err(std::move(items).error());
        if (!iterable) return Outcome::NoMatch;
        PyObject* list = items->get();
        const Py_ssize_t count = PyTuple_Check(list) ? PyTuple_GET_SIZE(list) : PyList_GET_SIZE(list);

        const auto& elements = pattern.children;
        const auto n = static_cast<Py_ssize_t>(elements.size());
        Py_ssize_t star = -1;
        // Scans all elements before the length is checked, so a second star is refused whatever
        // the number of items.
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (elements[static_cast<size_t>(i)].kind != PatternKind::Star) continue;
            if (star >= 0) {
                if (assigning_) return err(cannot_unpack_pattern());
                return Outcome::NoMatch;
            }
            star = i;
        }
        if (star < 0 && count != n) {
            if (assigning_)
                return err(VMError::runtime_error("Cannot unpack " + std::to_string(count) + " values into " +
                                                  std::to_string(n) + " variables"));
            return Outcome::NoMatch;
        }
        // The star may take nothing, so n - 1 items are enough. With (a, *b, c) and two items the
        // slice runs from 1 to 1 and b becomes an empty list.
        if (star >= 0 && count < n - 1) {
            if (assigning_)
                return err(VMError::runtime_error("Not enough values to unpack: expected at least " +
                                                  std::to_string(n - 1) + ", got " + std::to_string(count)));
            return Outcome::NoMatch;
        }

        // Without a star this loop covers the whole pattern, and the part for the tail and the
        // middle is skipped.
        const Py_ssize_t before = star < 0 ? n : star;
        for (Py_ssize_t i = 0; i < before; ++i) {
            auto step = item(elements[static_cast<size_t>(i)], list, i);
            if (!step || *step == Outcome::NoMatch) return step;
        }
        if (star < 0) return Outcome::Matched;
        const Py_ssize_t after = n - star - 1;
        for (Py_ssize_t i = 0; i < after; ++i) {
            // Counted from the end: with five items and one element after the star the index is 5
            // - 1 + 0 = 4.
            auto step = item(elements[static_cast<size_t>(star + 1 + i)], list, count - after + i);
            if (!step || *step == Outcome::NoMatch) return step;
        }
        // The star is bound last, after the elements behind it, so the order of the bindings is
        // not the order of the pattern; the slot says where a value belongs.
        const uint64_t slot = elements[static_cast<size_t>(star)].slot;
        if (slot == compiler::kDiscardSlot) return Outcome::Matched;
        py::Ref middle = py::Ref::steal(PySequence_GetSlice(list, star, count - after));
        // Slicing a tuple gives a tuple, but a star binds a list whatever the subject was, so that
        // slice is copied into one.
        if (middle && !PyList_CheckExact(middle.get())) middle = py::Ref::steal(PySequence_List(middle.get()));
        if (!middle) return err(take_python_error());
        auto word = value_from_python(middle.get());
        if (!word) return err(std::move(word).error());
        sink_.adopt(slot, *word);
        return Outcome::Matched;
    }

    // The type name must equal the whole expected text, for example "Shape.Circle" for name
    // "Shape" with variant "Circle". Instances come either as struct words or as Python objects;
    // other words do not match.
    Step structure(const CompiledPattern& pattern, Value v) {
        std::string expected = pattern.name;
        if (pattern.variant) {
            expected += '.';
            expected += *pattern.variant;
        }
        if (v.is_struct()) return struct_instance(pattern, expected, v);
        if (v.is_py_object()) return python_object(pattern, expected, v);
        return Outcome::NoMatch;
    }

    // A proxy made on the Python side (a union variant's instance) names its type and holds its
    // fields itself, read under a shared borrow.
    Step struct_proxy(const CompiledPattern& pattern, const std::string& expected, PyObject* object) {
        // Points into `object`, which the caller keeps alive for the whole call.
        py::Instance<types::MorvelStruct>* proxy = types::as_struct_proxy(object);
        std::vector<py::Ref> values;
        {
            // The borrow covers just the reading. The fields are cloned into references of our
            // own, so converting and binding them happens after it has ended.
            py::SharedBorrow borrow;
            if (!borrow.acquire(proxy->header.borrow)) return err(take_python_error());
            const types::MorvelStruct& data = proxy->value();
            if (data.type_name != expected) return Outcome::NoMatch;
            for (const auto& entry : pattern.fields) {
                size_t position = 0;
                while (position < data.field_names.size() && data.field_names[position] != entry.first) ++position;
                // Names and values are separate lists, so the position is checked against both.
                // Nothing has been bound yet, so a missing field leaves the sink as it was.
                if (position >= data.field_names.size() || position >= data.field_values.size()) return Outcome::NoMatch;
                values.push_back(data.field_values[position].clone());
            }
        }
        // The first loop pushed one value per pattern field in order, so index i picks the
        // matching slot.
        for (size_t i = 0; i < values.size(); ++i) {
            auto word = value_from_python(values[i].get());
            if (!word) return err(std::move(word).error());
            sink_.adopt(pattern.fields[i].second, *word);
        }
        return Outcome::Matched;
    }

    Step struct_instance(const CompiledPattern& pattern, const std::string& expected, Value v) {
        const values::StructRegistry& registry = tables_.structs;
        const uint32_t handle = v.index();
        // The index and the live flag are checked before the slot is read; a stale handle becomes
        // a fault instead of a read of another or missing instance.
        if (handle >= registry.slots.size() || !registry.slots[handle].live) return err(registry_fault("a dead slot"));
        const values::StructSlot& slot = registry.slots[handle];
        if (slot.type_index >= registry.types.size()) return err(registry_fault("an unknown struct type"));
        const values::StructType& type = registry.types[slot.type_index];
        if (type.name != expected) return Outcome::NoMatch;
        for (const auto& [field, binding_slot] : pattern.fields) {
            size_t position = 0;
            while (position < type.field_names.size() && type.field_names[position] != field) ++position;
            // A field the type does not declare is a mismatch, while one it declares but the
            // instance lacks below is a broken registry. Fields bound before either exit stay in
            // the sink for its owner to give back.
            if (position == type.field_names.size()) return Outcome::NoMatch;
            if (position >= slot.fields.size()) return err(registry_fault("an instance shorter than its type"));
            // Copied and not adopted, because the instance keeps its own count of the field.
            MORVEL_TRY(sink_.copy(binding_slot, slot.fields[position]));
        }
        return Outcome::Matched;
    }

    Step python_object(const CompiledPattern& pattern, const std::string& expected, Value v) {
        auto object = value_to_python(v);
        if (!object) return err(std::move(object).error());
        // Proxies are asked first because they carry the struct's name and fields as data, whereas
        // the path below goes by the Python class and its attributes.
        if (types::as_struct_proxy(object->get()) != nullptr) return struct_proxy(pattern, expected, object->get());
        py::Ref type_name = py::Ref::steal(PyType_GetName(Py_TYPE(object->get())));
        if (!type_name) return err(take_python_error());
        Py_ssize_t length = 0;
        const char* text = PyUnicode_AsUTF8AndSize(type_name.get(), &length);
        if (text == nullptr) return err(take_python_error());
        // Compares the object's own class name, without its module and without looking at base
        // classes, so an instance of a subclass does not match a pattern that names the base.
        if (std::string_view(text, static_cast<size_t>(length)) != expected) return Outcome::NoMatch;
        for (const auto& [field, binding_slot] : pattern.fields) {
            py::Ref name = py::Ref::steal(
                PyUnicode_FromStringAndSize(field.data(), static_cast<Py_ssize_t>(field.size())));
            if (!name) return err(take_python_error());
            // May run Python code such as a property getter, which is why failures are sorted
            // below into missing attributes and real errors.
            py::Ref attribute = py::Ref::steal(PyObject_GetAttr(object->get(), name.get()));
            if (!attribute) {
                // A missing attribute is a shape mismatch; an attribute whose getter failed is not.
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return err(take_python_error());
                PyErr_Clear();
                return Outcome::NoMatch;
            }
            auto word = value_from_python(attribute.get());
            if (!word) return err(std::move(word).error());
            sink_.adopt(binding_slot, *word);
        }
        return Outcome::Matched;
    }

    // When the qualified name is a known symbol, comparing words settles it and Python is not
    // asked. Otherwise a value that is no symbol is compared as a Python object with the text, so
    // a str equal to "Color.Red" matches Color.Red.
    Step enumeration(const CompiledPattern& pattern, Value v) {
        std::string qualified = pattern.name;
        qualified += '.';
        if (pattern.variant) qualified += *pattern.variant;
        if (auto symbol = tables_.symbols.find(qualified))
            return v == Value::symbol(*symbol) ? Outcome::Matched : Outcome::NoMatch;
        // Every enum variant is interned, so a symbol cannot be the variant of that name.
        if (v.is_symbol()) return Outcome::NoMatch;
        auto object = value_to_python(v);
        if (!object) return err(std::move(object).error());
        py::Ref text = py::Ref::steal(
            PyUnicode_FromStringAndSize(qualified.data(), static_cast<Py_ssize_t>(qualified.size())));
        if (!text) return err(take_python_error());
        py::Ref answer = py::Ref::steal(PyObject_RichCompare(object->get(), text.get(), Py_EQ));
        if (!answer) return err(take_python_error());
        // A rich comparison may return any object, not just a bool, so its truth is asked for
        // separately, and that can fail too.
        int truth = PyObject_IsTrue(answer.get());
        if (truth < 0) return err(take_python_error());
        return truth ? Outcome::Matched : Outcome::NoMatch;
    }

    const PatternTables& tables_;
    const bool assigning_;
    BindingSink& sink_;
};

}  // namespace

// An absent list means no match, while a present but empty one means a match that binds nothing.
// On an error or a mismatch the sink goes out of scope still holding the partial bindings and
// releases them.
Result<std::optional<MatchBindingList>, VMError> match_pattern(const CompiledPattern& pattern, Value subject,
                                                               const PatternTables& tables) {
    BindingSink sink(tables.structs);
    Matcher matcher(tables, false, sink);
    auto step = matcher.match(pattern, subject);
    if (!step) return err(std::move(step).error());
    if (*step == Outcome::NoMatch) return std::optional<MatchBindingList>();
    return std::optional<MatchBindingList>(sink.take());
}

// All or nothing: if a later element fails, the bindings made before it are released with the
// sink, so the caller gets no partly filled list.
Result<MatchBindingList, VMError> match_assign_pattern(const CompiledPattern& pattern, Value subject,
                                                       const PatternTables& tables) {
    BindingSink sink(tables.structs);
    Matcher matcher(tables, true, sink);
    auto step = matcher.match(pattern, subject);
    if (!step) return err(std::move(step).error());
    // Every shape mismatch of a destructuring is an error, so reaching here is a match.
    return sink.take();
}

// For a list whose counts the caller still owns, such as one returned by the functions above.
// Clearing it makes a second call do nothing instead of releasing the words twice.
void release_bindings(values::StructRegistry& registry, MatchBindingList& bindings) {
    for (const MatchBinding& binding : bindings) vm_value_discard(registry, binding.value);
    bindings.clear();
}

}  // namespace morvel::vm
