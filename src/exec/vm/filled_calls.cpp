// A keyword call site's answer learnt from its names tuple and its callee's slot map.
#include "exec/vm/filled_calls.h"

#include "python/ref.h"
#include "runtime/python_values.h"

namespace morvel::vm::ops {

namespace {

using compiler::KeywordCallAnswer;

// The local each name of `names` (a tuple of `keywords` strs) binds in `code`, one byte each,
// when each is a parameter past the first `positional` and none is named twice; the
// parameters named, as bits, in `named`. kDeclined otherwise.
uint64_t keyword_slots(PyObject* names, const compiler::CodeObject& code, uint32_t positional, uint32_t keywords,
                       uint64_t& named) {
    if (!PyTuple_Check(names) || PyTuple_GET_SIZE(names) != static_cast<Py_ssize_t>(keywords))
        return KeywordCallAnswer::kDeclined;
    uint64_t slots = 0;
    named = 0;
    for (uint32_t j = 0; j < keywords; ++j) {
        PyObject* name = PyTuple_GET_ITEM(names, static_cast<Py_ssize_t>(j));
        if (!PyUnicode_Check(name)) return KeywordCallAnswer::kDeclined;
        Py_ssize_t length = 0;
        const char* text = PyUnicode_AsUTF8AndSize(name, &length);
        if (text == nullptr) {
            // The general road meets the same failure and raises it.
            PyErr_Clear();
            return KeywordCallAnswer::kDeclined;
        }
        const uint64_t* slot = code.slot_of(std::string_view(text, static_cast<size_t>(length)));
        if (slot == nullptr || *slot < positional || *slot >= code.nargs() || (named >> *slot & 1) != 0)
            return KeywordCallAnswer::kDeclined;
        named |= uint64_t{1} << *slot;
        slots |= *slot << (8 * j);
    }
    return slots;
}

}  // namespace

void learn_keyword_call(KeywordCallAnswer& answer, values::Value names, const compiler::CodeObject& code,
                        uint32_t positional, uint32_t keywords) {
    uint64_t slots = KeywordCallAnswer::kDeclined;
    uint64_t fill = 0;
    // Placed as they lie: no *args, every parameter a local, a bit for each (and so below 64,
    // which keeps a slot in its byte).
    const bool placeable = code.takes_as_they_lie(code.nargs()) && code.nargs() <= KeywordCallAnswer::kMostParameters;
    if (placeable && positional <= code.nargs() && keywords <= KeywordCallAnswer::kMostKeywords) {
        auto tuple = value_to_python(names);
        if (!tuple) return;
        uint64_t named = 0;
        slots = keyword_slots(tuple->get(), code, positional, keywords, named);
        fill = parameters_from(positional, code.nargs()) & ~named;
        // A parameter left out without default is the general road's missing argument.
        if (slots != KeywordCallAnswer::kDeclined && (fill & ~parameters_from(code.required_args(), code.nargs())) != 0)
            slots = KeywordCallAnswer::kDeclined;
    }
    answer.remember(code.serial(), positional, slots, fill);
}

}  // namespace morvel::vm::ops
