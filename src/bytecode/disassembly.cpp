/*
 * Renders a code object as text and writes text to standard output. The listing is built in one
 * pass over the header, the instructions and the constants, and asks the supplied callback for the
 * text of a constant when it is first needed. python_str_text can serve as that callback: it
 * builds a Python object for the word, takes its str() and encodes the result as UTF-8. When
 * Python fails on the way, the fault is returned and the exception stays set for the caller.
 */
#include "bytecode/disassembly.h"

#include "ir/debug_format.h"
#include "python/ref.h"
#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/object_table.h"
#include "values/value_text.h"

#include <Python.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace morvel::compiler {
namespace {

using values::Value;

// Pads on the left only: 7 at width 4 gets three spaces before it, while 12345 is written whole.
void append_right_aligned(std::string& out, uint64_t n, size_t width) {
    std::string digits = std::to_string(n);
    if (digits.size() < width) out.append(width - digits.size(), ' ');
    out += digits;
}

// The Python object for a word that needs no VM table; null when the word needs one or Python
// failed (then an exception is set).
py::Ref table_free_python_form(Value word, bool& needs_vm_table) {
    needs_vm_table = false;
    if (word.is_double()) return py::Ref::steal(PyFloat_FromDouble(word.as_double()));
    if (word.is_nil()) return py::Ref::none();
    if (word.is_bool()) return py::Ref::borrow(word.as_bool() ? Py_True : Py_False);
    if (word.is_int()) return py::Ref::steal(PyLong_FromLongLong(word.as_int()));
    if (word.is_bigint()) {
        // Hexadecimal digits carry the value over because Python's limit on the length of integer
        // strings does not apply to base 16. The later str() is decimal and can still hit that
        // limit, which is then reported as PythonRaised.
        auto digits = values::integer_to_text(word, 16);
        if (!digits) {
            PyErr_SetString(PyExc_OverflowError, "integer too large to print");
            return py::Ref();
        }
        return py::Ref::steal(PyLong_FromString(digits->c_str(), nullptr, 16));
    }
    if (word.is_complex()) {
        values::ComplexParts parts = values::complex_parts(word);
        return py::Ref::steal(PyComplex_FromDoubles(parts.real, parts.imag));
    }
    if (word.is_py_object()) {
        auto object = values::object_table_get(word.index());
        if (!object) {
            // An exception has to be set here, since the caller reads a null result without
            // needs_vm_table as a failure raised by Python.
            PyErr_SetString(PyExc_RuntimeError, "ObjectTable: dead handle");
            return py::Ref();
        }
        return py::Ref::steal(*object);
    }
    needs_vm_table = true;
    return py::Ref();
}

}  // namespace

std::string_view disassembly_fault_text(DisassemblyFault fault) {
    switch (fault) {
        case DisassemblyFault::PythonRaised:
            return "a constant could not be converted to text";
    }
    return "unknown disassembly fault";
}

Result<std::string, DisassemblyFault> python_str_text(Value constant) {
    bool needs_vm_table = false;
    py::Ref object = table_free_python_form(constant, needs_vm_table);
    // This test comes before the null check, because a word that needs the VM's tables also yields
    // a null reference but sets no exception.
    if (needs_vm_table) return values::debug_text(constant);
    if (!object) return err(DisassemblyFault::PythonRaised);
    py::Ref text = py::Ref::steal(PyObject_Str(object.get()));
    if (!text) return err(DisassemblyFault::PythonRaised);
    // Lone surrogates have no UTF-8 form; they are written as escapes instead of failing.
    py::Ref utf8 = py::Ref::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "backslashreplace"));
    if (!utf8) return err(DisassemblyFault::PythonRaised);
    // The length comes from the bytes object, so text with a zero byte inside is kept whole.
    return std::string(PyBytes_AS_STRING(utf8.get()), static_cast<size_t>(PyBytes_GET_SIZE(utf8.get())));
}

Result<std::string, DisassemblyFault> disassembly_text(const CodeObject& code, const ConstantText& constant_text) {
    std::string out;
    MORVEL_TRY(append_disassembly(out, code, constant_text));
    return out;
}

Result<void, DisassemblyFault> append_disassembly(std::string& out, const CodeObject& code,
                                                  const ConstantText& constant_text) {
    // One slot for each constant, filled on first use, so a constant named by several instructions
    // and listed again at the end is converted once. A failed conversion is not stored.
    std::vector<std::optional<std::string>> constant_texts(code.constants().size());
    auto text_of_constant = [&](size_t index) -> Result<const std::string*, DisassemblyFault> {
        if (!constant_texts[index]) {
            auto text = constant_text(code.constants()[index]);
            if (!text) return err(text.error());
            constant_texts[index] = std::move(*text);
        }
        // The pointer stays valid for the rest of the call because the vector is never resized.
        return &*constant_texts[index];
    };

    out += "=== " + code.name() + " ===\n";
    out += "  nlocals: " + std::to_string(code.nlocals()) + "\n";
    out += "  nargs: " + std::to_string(code.nargs()) + "\n";
    if (!code.varnames().empty()) {
        out += "  varnames: [";
        for (size_t i = 0; i < code.varnames().size(); ++i) {
            if (i > 0) out += ", ";
            ir::append_debug_quoted(out, code.varnames()[i]);
        }
        out += "]\n";
    }
    out += "  bytecode:\n";
    std::span<const Instruction> bytecode = code.bytecode();
    for (size_t i = 0; i < bytecode.size(); ++i) {
        const Instruction& instruction = bytecode[i];
        const OpcodeInfo& info = opcode_info(instruction.op);
        out += "    ";
        append_right_aligned(out, i, 4);
        out += ": ";
        if (info.name.empty())
            out += "<invalid opcode " + std::to_string(opcode_byte(instruction.op)) + ">";
        else
            out += info.name;
        // A hidden argument is left out only when it is zero; a nonzero one is printed even for an
        // opcode that normally shows none.
        if (instruction.arg == 0 && info.display == ArgumentDisplay::Hidden) {
            out += '\n';
            continue;
        }
        out += ' ';
        out += std::to_string(instruction.arg);
        const uint32_t arg = instruction.arg;
        // The index is checked before each lookup, so an argument beyond its table is printed as a
        // bare number without a note.
        if (info.display == ArgumentDisplay::NameNote && arg < code.names().size()) {
            out += " (" + code.names()[arg] + ")";
        } else if (info.display == ArgumentDisplay::LocalNote && arg < code.varnames().size()) {
            out += " (" + code.varnames()[arg] + ")";
        } else if (info.display == ArgumentDisplay::ConstantNote && arg < code.constants().size()) {
            auto text = text_of_constant(arg);
            // The line is unfinished at this point, with the opcode and argument already in `out`.
            if (!text) return err(text.error());
            out += " (" + **text + ")";
        }
        out += '\n';
    }
    if (!code.constants().empty()) {
        out += "  constants:\n";
        for (size_t j = 0; j < code.constants().size(); ++j) {
            // Constants that no instruction named are converted here for the first time, so this
            // loop can fail as well.
            auto text = text_of_constant(j);
            if (!text) return err(text.error());
            out += "    ";
            append_right_aligned(out, j, 4);
            out += ": " + **text + "\n";
        }
    }
    return {};
}

bool write_standard_output(std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0) {
            // A signal arrived before anything was written, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // write() may accept only part of the text; the loop goes on with the remainder.
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace morvel::compiler
