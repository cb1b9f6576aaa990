// Counter (borrowing, properties, slots, text signature), Box (garbage collection), Plain (no
// module name) and the enum class Color.
#include <charconv>

#include "samples.h"

namespace bindingtest {

// A missing start becomes 0, and the step keeps the default of 1 set in the class, because the
// constructor takes only the count.
Counter Counter::create(std::optional<std::int64_t> start) { return Counter(start.value_or(0)); }

// Parses base 10 with an optional minus sign. std::from_chars skips no blanks and takes no plus
// sign, so " 7" and "+7" are refused, as are empty text and values outside 64 bits.
py::PyResult<Counter> Counter::from_text(std::string_view text) {
    std::int64_t value = 0;
    auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: "12x" parses as 12 without a problem, and only the end pointer, left
    // at the "x", shows that text remains.
    if (problem != std::errc() || end != text.data() + text.size())
        return py::raise_format(PyExc_ValueError, "not a count: '%s'", std::string(text).c_str());
    return Counter(value);
}

namespace {

// Bound through class_method, so it gets the type object and needs no Counter instance.
std::string counter_kind(PyTypeObject* type) { return std::string("kind of ") + type->tp_name; }

}  // namespace

// Only a missing `by` falls back to the step; an explicit 0 is kept. With count 5 and step 3,
// increment() returns 8 and increment(0) then returns 8 again.
std::int64_t Counter::increment(std::optional<std::int64_t> by) {
    count_ += by.value_or(step_);
    return count_;
}

// Not const, so the layer holds the counter exclusively while the callback runs. A failed call
// yields null with the Python error set, which goes back as an empty Ref.
py::Ref Counter::call_while_exclusive(PyObject* callback) { return py::Ref::steal(PyObject_CallNoArgs(callback)); }

// The same call, but const, which makes the hold a shared one.
py::Ref Counter::call_while_shared(PyObject* callback) const {
    return py::Ref::steal(PyObject_CallNoArgs(callback));
}

// Refuses 0 before assigning, so a failed call leaves the old step in place. Negative steps are
// accepted and make increment() count down.
py::PyResult<void> Counter::set_step(std::int32_t step) {
    if (step == 0) return py::raise(PyExc_ValueError, "step must not be 0");
    step_ = step;
    return {};
}

std::string Counter::repr() const { return "Counter(" + std::to_string(count_) + ")"; }

// Equality looks at the count alone and ignores the step. This agrees with hash(), which also uses
// only the count, so equal counters have equal hashes.
py::Ref Counter::compare(PyObject* other, int op) const {
    auto* instance = py::as_instance<Counter>(other);
    // NotImplemented, unlike False, lets Python try the other operand; for an ordering such as `<`
    // it ends in a TypeError if neither side answers.
    if (instance == nullptr || (op != Py_EQ && op != Py_NE)) return py::Ref::borrow(Py_NotImplemented);
    bool equal = instance->value().count_ == count_;
    // One expression serves both operators: for equal counts, == gives (true == true), so True,
    // and != gives (true == false), so False.
    return py::Ref::borrow((equal == (op == Py_EQ)) ? Py_True : Py_False);
}

const py::ClassSpec& python_class(py::Tag<Counter>) {
    // In each text, the part before "--" is the signature that Python shows and the rest is the
    // docstring. Parameters that are std::optional in C++ have a default there, as in `by=None`.
    static constexpr py::Method methods[] = {
        py::method<&Counter::get>("get", "get($self)\n--\n\nThe current count."),
        py::method<&Counter::increment>("increment", "increment($self, by=None)\n--\n\nAdd `by` (default: the step)."),
        py::method<&Counter::merge>("merge", "merge($self, other)\n--\n\nAdd another counter's count."),
        py::method<&Counter::call_while_exclusive>(
            "call_while_exclusive", "call_while_exclusive($self, callback)\n--\n\nCall back, holding the counter exclusively."),
        py::method<&Counter::call_while_shared>(
            "call_while_shared", "call_while_shared($self, callback)\n--\n\nCall back, holding the counter shared."),
        py::static_method<&Counter::from_text>("from_text", "from_text(text)\n--\n\nA counter from decimal text."),
        py::class_method<&counter_kind>("kind", "kind($type)\n--\n\nNames the class."),
    };
    // Each row pairs a getter with a setter. Assigning to `step` goes through set_step() and can
    // raise ValueError; assigning to `value` has no such check.
    static constexpr py::Property properties[] = {
        py::property<&Counter::value, &Counter::set_value>("value", "The count."),
        py::property<&Counter::step, &Counter::set_step>("step", "What increment() adds by default.", "step"),
    };
    static constexpr py::Slot slots[] = {
        py::slot_repr<&Counter::repr>(),
        py::slot_hash<&Counter::hash>(),
        py::slot_compare<&Counter::compare>(),
        py::slot_call<&Counter::call>("__call__($self, offset)"),
    };
    static constexpr py::ClassAttribute attributes[] = {
        py::class_constant<1000>("LIMIT"),
        py::class_constant<true>("COUNTS"),
    };
    // Static because callers get a reference to it. Designated initializers must follow the order
    // in which ClassSpec declares its fields.
    static const py::ClassSpec spec{
        .name = "Counter",
        .module = "_bindingtest",
        .doc = "Counter(start=0)\n--\n\nCounts up from `start`.",
        .constructor = py::constructor<&Counter::create>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
        .attributes = attributes,
    };
    return spec;
}

// No entry here mentions garbage collection: Box itself supplies traverse() and
// clear_references(), which must cover every Python reference it holds.
const py::ClassSpec& python_class(py::Tag<Box>) {
    // Reading returns a fresh reference from clone(), so the box keeps its own; assigning releases
    // the object held before.
    static constexpr py::Property properties[] = {
        py::property<&Box::item, &Box::set_item>("item", "The object in the box."),
    };
    static const py::ClassSpec spec{
        .name = "Box",
        .module = "_bindingtest",
        .doc = "Box(item)\n--\n\nHolds one object.",
        .constructor = py::constructor<&Box::create>(),
        .properties = properties,
    };
    return spec;
}

namespace {

// A free function can serve as a getter. The row below has no setter, so Python can only read the
// number.
std::int64_t plain_number(const Plain& plain) { return plain.number; }

bool color_is_warm(Color color) { return color == Color::Red; }
std::uint8_t color_number(Color color) { return static_cast<std::uint8_t>(color); }

// The inverse of color_number(). The numbers have gaps, so 2, 3 and 4 are refused; a plain cast
// would turn them into Color values that match no enumerator.
py::PyResult<Color> color_of(std::uint8_t number) {
    switch (number) {
        case 0: return Color::Red;
        case 1: return Color::Green;
        case 5: return Color::Blue;
        // A std::uint8_t passed through variadic arguments would arrive as int, while %u expects
        // unsigned, hence the explicit conversion.
        default: return py::raise_format(PyExc_ValueError, "no color has the number %u", unsigned{number});
    }
}

std::vector<Color> all_colors() { return {Color::Red, Color::Green, Color::Blue}; }

constexpr py::Function class_functions[] = {
    py::function<&color_of>("color_of", "color_of(number)\n--\n\nThe color with this number."),
    py::function<&color_number>("color_number", "color_number(color)\n--\n\nThe number of a color."),
    py::function<&all_colors>("all_colors", "all_colors()\n--\n\nEvery color, in order."),
};

}  // namespace

// Leaves out .module on purpose of the sample: the type then has a bare tp_name.
const py::ClassSpec& python_class(py::Tag<Plain>) {
    static constexpr py::Property properties[] = {py::getter<&plain_number>("number")};
    static const py::ClassSpec spec{
        .name = "Plain",
        .doc = "Plain()\n--\n\nA class without a module name.",
        .constructor = py::constructor<&Plain::create>(),
        .properties = properties,
    };
    return spec;
}

// The three flags at the end of this spec are what sets the class apart; the other class specs in
// this file leave them at their defaults.
const py::ClassSpec& python_class(py::Tag<Open>) {
    static constexpr py::Method methods[] = {py::method<&Open::get>("get", "get($self)\n--\n\nThe number.")};
    static const py::ClassSpec spec{
        .name = "Open",
        .module = "_bindingtest",
        .doc = "Open(number=None)\n--\n\nSubclassable, with __dict__ and weak references.",
        .constructor = py::constructor<&Open::create>(),
        .methods = methods,
        .subclassable = true,
        .instance_dict = true,
        .weakrefs = true,
    };
    return spec;
}

const py::EnumSpec& python_enum(py::Tag<Color>) {
    // The numbers repeat the enumerator values in samples.h and must change with them, since
    // color_number() casts the enumerator itself. The third string may be null, as for Blue.
    static constexpr py::EnumVariant variants[] = {
        {0, "Red", "RED"},
        {1, "Green", "GREEN"},
        {5, "Blue", nullptr},
    };
    static constexpr py::Method methods[] = {
        py::method<&color_is_warm>("is_warm", "is_warm($self)\n--\n\nWhether the color is warm."),
    };
    static constexpr py::Property properties[] = {py::getter<&color_number>("number", "The variant number.")};
    static const py::EnumSpec spec{
        .name = "Color",
        .module = "_bindingtest",
        .doc = "A color.",
        .variants = variants,
        .methods = methods,
        .properties = properties,
    };
    return spec;
}

// Stops at the first failure and returns -1, which the module's exec function passes on. The
// functions come last, after the Color type that they take and return.
int add_class_samples(PyObject* module) {
    if (py::module_add_type<Counter>(module) < 0) return -1;
    if (py::module_add_type<Box>(module) < 0) return -1;
    if (py::module_add_type<Plain>(module) < 0) return -1;
    if (py::module_add_type<Open>(module) < 0) return -1;
    if (py::module_add_type<Color>(module) < 0) return -1;
    return py::module_add_functions(module, class_functions);
}

}  // namespace bindingtest
