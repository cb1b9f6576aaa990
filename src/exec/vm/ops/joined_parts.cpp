#include "exec/vm/ops/joined_parts.h"

#include "exec/vm/ops/spare_texts.h"
#include "exec/vm/ops/text_bytes.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/object_table.h"

#include <Python.h>

#include <algorithm>
#include <array>

namespace morvel::vm::ops {

using values::Value;

namespace {

// The parts an f-string usually has; more take the general join.
constexpr uint32_t kMostParts = 16;

}  // namespace

Result<bool, VMError> join_one_byte_parts(ValueStack& stack, uint32_t count) {
    if (count > kMostParts || count > stack.size()) return false;
    Value* const parts = stack.end() - count;
    std::array<PyObject*, kMostParts> texts;
    if (!values::object_table().borrow_each(parts, count, texts.data())) return false;
    // The lengths first: the str is made at its size and filled once.
    Py_ssize_t total = 0;
    Py_UCS4 widest = 127;
    uint32_t adding = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (texts[i] == nullptr) {
            // Only int words and str handles are joined here.
            if (!parts[i].is_int()) return false;
            total += static_cast<Py_ssize_t>(decimal_length(parts[i].as_int()));
            ++adding;
            continue;
        }
        // A part that is no str adds nothing, as in every join.
        if (!PyUnicode_Check(texts[i])) {
            texts[i] = Py_None;
            continue;
        }
        const Py_UCS4 most = PyUnicode_MAX_CHAR_VALUE(texts[i]);
        if (most > 255) return false;
        widest = std::max(widest, most);
        // Parts of one byte per character lie in memory: their total cannot overflow.
        total += PyUnicode_GET_LENGTH(texts[i]);
        ++adding;
    }
    // A lone text is the join itself (the same str), which the general join gives.
    if (adding < 2) return false;
    PyObject* joined = PyUnicode_New(total, widest);
    Result<void, VMError> done;
    if (joined != nullptr) {
        uint8_t* at = PyUnicode_1BYTE_DATA(joined);
        for (uint32_t i = 0; i < count; ++i) {
            PyObject* text = texts[i];
            if (text == nullptr) {
                const size_t length = decimal_length(parts[i].as_int());
                write_decimal(at, length, parts[i].as_int());
                at += length;
            } else if (text != Py_None) {
                const auto length = static_cast<size_t>(PyUnicode_GET_LENGTH(text));
                copy_text_bytes(at, static_cast<const uint8_t*>(PyUnicode_DATA(text)), length);
                at += length;
            }
        }
    } else {
        done = err(take_python_error());
    }
    // The parts leave the stack whatever the join gave; a str whose last count this was may be
    // kept for the next f-string's digits.
    std::array<PyObject*, kMostParts> last;
    auto given = values::object_table().decref_each_keeping_last(parts, count, last.data());
    stack.top_ref() = parts;
    for (uint32_t i = 0; i < count; ++i) {
        if (last[i] != nullptr) give_back_joined_part(last[i]);
    }
    MORVEL_TRY(std::move(done));
    auto handle = values::object_table_insert(joined);
    if (!handle) return err(value_fault_error(handle.error()));
    stack.push(Value::py_handle(*handle));
    if (!given) return err(value_fault_error(given.error()));
    return true;
}

}  // namespace morvel::vm::ops
