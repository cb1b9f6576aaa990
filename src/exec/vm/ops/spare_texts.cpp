#include "exec/vm/ops/spare_texts.h"

#include <array>

namespace morvel::vm::ops {

namespace {

// A few spares per length, as an f-string often has several parts of one length; guarded by
// the GIL.
constexpr size_t kSparesPerLength = 4;
struct Spares {
    std::array<PyObject*, kSparesPerLength> texts{};
    size_t count = 0;
};
std::array<Spares, kMaxSpareTextLength + 1> g_spares{};

// The spares die with the interpreter: they are forgotten (not dropped, the interpreter is gone)
// once it has finalised, so an interpreter started again later never sees them.
bool g_forget_registered = false;
bool g_can_keep_any = false;

void forget_spares() {
    for (Spares& spares : g_spares) spares = Spares{};
    g_forget_registered = false;
    g_can_keep_any = false;
}

bool ready_to_keep() {
    if (!g_forget_registered) {
        g_forget_registered = true;
        g_can_keep_any = Py_AtExit(&forget_spares) == 0;
    }
    return g_can_keep_any;
}

bool can_keep(PyObject* text) {
    if (!PyUnicode_CheckExact(text) || Py_REFCNT(text) != 1) return false;
    // Interned strs may hold a last counted reference while the interned table still knows them.
    if (!PyUnicode_IS_COMPACT_ASCII(text) || PyUnicode_CHECK_INTERNED(text) != SSTATE_NOT_INTERNED) return false;
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    return length > 0 && static_cast<size_t>(length) <= kMaxSpareTextLength;
}

}  // namespace

PyObject* ascii_text_to_fill(size_t length) {
    if (length <= kMaxSpareTextLength) {
        Spares& spares = g_spares[length];
        if (spares.count != 0) {
            PyObject* spare = spares.texts[--spares.count];
            // The old text's hash would be wrong for the new one.
            reinterpret_cast<PyASCIIObject*>(spare)->hash = -1;
            return spare;
        }
    }
    return PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
}

void give_back_joined_part(PyObject* owned) {
    if (can_keep(owned) && ready_to_keep()) {
        Spares& spares = g_spares[static_cast<size_t>(PyUnicode_GET_LENGTH(owned))];
        if (spares.count < kSparesPerLength) {
            spares.texts[spares.count++] = owned;
            return;
        }
    }
    Py_DECREF(owned);
}

size_t spare_text_count() {
    size_t count = 0;
    for (const Spares& spares : g_spares) count += spares.count;
    return count;
}

}  // namespace morvel::vm::ops
