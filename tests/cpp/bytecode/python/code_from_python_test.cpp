// Code objects read from Python objects that describe one through attributes: each attribute's
// rule and message, the defaults of unreadable optional fields, the bytecode reader's messages,
// the verification every such code passes, and that a CodeObject instance gives its own code.
#include "bytecode/python/code_from_python.h"
#include "bytecode/python/py_code_object.h"
#include "bytecode/code_object.h"
#include "python/ref.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>

namespace {

namespace py = morvel::py;
using morvel::compiler::CodeRef;
using morvel::compiler::OpCode;

// A class whose instances carry the fields of a small valid code object; `changes` is Python
// source run in the instance's namespace first (attribute assignments, deletions).
constexpr const char* kDescription = R"(
class Description:
    def __init__(self):
        self.name = "described"
        self.bytecode = ((40, 0), (63, 0))
        self.constants = (7,)
        self.names = ("g",)
        self.nlocals = 1
        self.nargs = 1
        self.vararg_idx = -1
        self.varnames = ("a",)
        self.slotmap = {"a": 0}
        self.defaults = ()
        self.freevars = ()
        self.is_pure = True
d = Description()
)";

// Holds either a code or the type name and text of the exception raised. If the Python source
// itself did not run, all three members are empty.
struct Read {
    CodeRef code;
    std::string error_type;
    std::string error_text;
};

// Builds a Description in Python, lets `changes` alter it and reads the result. The changes are
// appended after the line that creates d, so they run at module level and must name d themselves.
Read read_description(const std::string& changes) {
    // A new namespace for each call keeps the classes and changes of one case out of the next.
    py::Ref scope = py::Ref::steal(PyDict_New());
    // The class statement and names such as object in the source are looked up through this entry.
    PyDict_SetItemString(scope.get(), "__builtins__", PyEval_GetBuiltins());
    std::string source = std::string(kDescription) + changes + "\n";
    // Py_file_input allows several statements. The same dictionary serves as globals and locals,
    // so whatever the source defines ends up in it.
    py::Ref ran = py::Ref::steal(PyRun_String(source.c_str(), Py_file_input, scope.get(), scope.get()));
    if (!ran) {
        // Printing also clears the pending exception, so it cannot leak into a later read.
        PyErr_Print();
        ADD_FAILURE() << "the description did not run: " << changes;
        return {};
    }
    // This reference is borrowed. The scope dictionary keeps d alive, so it must not be released
    // before the read is done.
    PyObject* described = PyDict_GetItemString(scope.get(), "d");
    auto code = morvel::compiler::py_code_object_to_code(described);
    Read read;
    if (code.ok()) {
        read.code = std::move(*code);
        return read;
    }
    // Takes ownership of the exception and clears the error indicator, so the next read starts
    // without a pending error.
    PyObject* raised = PyErr_GetRaisedException();
    // The name is copied into a std::string here, before the exception is released below.
    read.error_type = Py_TYPE(raised)->tp_name;
    py::Ref text = py::Ref::steal(PyObject_Str(raised));
    // The text is left empty if str() of the exception failed.
    read.error_text = text ? PyUnicode_AsUTF8(text.get()) : "";
    Py_DECREF(raised);
    return read;
}

// The unchanged description is the baseline of the table tests below: it must be valid by itself,
// so that a refusal there is due to the row's change.
TEST(CodeFromPython, AValidDescriptionGivesItsFields) {
    Read read = read_description("");
    ASSERT_TRUE(read.code) << read.error_type << ": " << read.error_text;
    const auto& code = *read.code;
    EXPECT_EQ(code.name(), "described");
    ASSERT_EQ(code.bytecode().size(), 2u);
    EXPECT_EQ(code.bytecode()[0].op, OpCode::LoadLocal);
    // The description has no complexity attribute, and the value read equals its two instructions.
    EXPECT_EQ(code.complexity(), 2u);
    EXPECT_EQ(code.nlocals(), 1u);
    EXPECT_EQ(code.nargs(), 1u);
    EXPECT_EQ(code.names(), std::vector<std::string>{"g"});
    EXPECT_EQ(code.varnames(), std::vector<std::string>{"a"});
    // slot_of gives a null pointer for an unknown name, so this is asserted before the pointer is
    // dereferenced.
    ASSERT_NE(code.slot_of("a"), nullptr);
    EXPECT_EQ(*code.slot_of("a"), 0u);
    EXPECT_TRUE(code.is_pure());
    // The description has neither a line table nor patterns, and both come out empty without an
    // error.
    EXPECT_TRUE(code.line_table().empty());
    EXPECT_TRUE(code.patterns().empty());
}

struct FieldCase {
    const char* changes;
    const char* error_type;  // empty: the read succeeds
    const char* error_text;  // the whole message
};

class CodeFromPythonFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(CodeFromPythonFields, EachFieldFollowsItsRule) {
    const FieldCase& row = GetParam();
    Read read = read_description(row.changes);
    // An empty error_type marks a row whose odd value is accepted, so there is no message to
    // compare and the test ends here.
    if (row.error_type[0] == '\0') {
        EXPECT_TRUE(read.code) << row.changes << " gave " << read.error_type << ": " << read.error_text;
        return;
    }
    EXPECT_FALSE(read.code) << row.changes;
    EXPECT_EQ(read.error_type, row.error_type) << row.changes;
    // Rows with an empty error_text check only the exception's type.
    if (row.error_text[0] != '\0') {
        EXPECT_EQ(read.error_text, row.error_text) << row.changes;
    }
}

// An opcode number must first fit a byte and then be known, so 256 is an OverflowError but 100 a
// ValueError. Entries of names must be str, while varnames takes 5 as text. A missing name is an
// AttributeError, but a name that is no str is accepted. In the row with nlocals 'many' the number
// reads as 0, so nargs, varnames and slotmap are emptied as well, because the verifier would
// refuse names or arguments without slots, as the nlocals None row shows.
INSTANTIATE_TEST_SUITE_P(
    Table, CodeFromPythonFields,
    ::testing::Values(
        FieldCase{"d.bytecode = [(40, 0), (63, 0)]", "TypeError", "CodeObject.bytecode: expected tuple, got list"},
        FieldCase{"d.constants = [7]", "TypeError", "CodeObject.constants: expected tuple, got list"},
        FieldCase{"d.names = 'g'", "TypeError", "CodeObject.names: expected tuple, got str"},
        FieldCase{"d.varnames = None", "TypeError", "CodeObject.varnames: expected tuple, got NoneType"},
        FieldCase{"d.slotmap = ()", "TypeError", "CodeObject.slotmap: expected dict, got tuple"},
        FieldCase{"d.defaults = {}", "TypeError", "CodeObject.defaults: expected tuple, got dict"},
        FieldCase{"d.freevars = []", "TypeError", "CodeObject.freevars: expected tuple, got list"},
        FieldCase{"d.bytecode = ((100, 0),)", "ValueError", "bytecode[0]: unknown VM opcode: 100"},
        FieldCase{"d.bytecode = ((40, 0), (0, 0))", "ValueError", "bytecode[1]: unknown VM opcode: 0"},
        FieldCase{"d.bytecode = ((256, 0),)", "OverflowError", ""},
        FieldCase{"d.bytecode = ((40, 2**32),)", "OverflowError", ""},
        FieldCase{"d.bytecode = ((63, 0), [63, 0])", "TypeError", "bytecode[1]: expected tuple (op, arg), got list"},
        FieldCase{"d.bytecode = ((63,),)", "ValueError", "bytecode[0]: expected tuple of length >= 2, got length 1"},
        FieldCase{"d.names = ('g', 5)", "TypeError", "'int' object is not an instance of 'str'"},
        FieldCase{"d.freevars = (None,)", "TypeError", "'None' is not an instance of 'str'"},
        FieldCase{"d.varnames = (5,)", "", ""},
        FieldCase{"d.slotmap = {5: 0}; d.varnames = ('5',)", "", ""},
        FieldCase{"d.slotmap = {'a': 'x'}", "TypeError", ""},
        FieldCase{"d.slotmap = {'a': -1}", "OverflowError", ""},
        FieldCase{"del d.names", "AttributeError", ""},
        FieldCase{"del d.name", "AttributeError", ""},
        FieldCase{"del d.vararg_idx", "AttributeError", ""},
        FieldCase{"del d.is_pure", "", ""},
        FieldCase{"d.name = 5", "", ""},
        FieldCase{"d.nlocals = 'many'; d.nargs = 0; d.varnames = (); d.slotmap = {}; d.bytecode = ((39, 0), (63, 0))",
                  "", ""},
        FieldCase{"d.constants = (object(), 2**100, 1.5, 'x', None, (1, 2))", "", ""},
        // What the verifier refuses, read through attributes as through the constructor.
        FieldCase{"d.nlocals = None", "ValueError", "invalid code object: 1 local names for 0 local slots"},
        FieldCase{"d.nargs = 5", "ValueError", "invalid code object: nargs 5 exceeds nlocals 1"},
        FieldCase{"d.vararg_idx = 3", "ValueError", "invalid code object: vararg_idx 3 out of range (nargs=1)"},
        FieldCase{"d.slotmap = {'a': 0, 'b': 9}", "ValueError",
                  "invalid code object: slotmap entry 'b' has slot 9 out of range (nlocals=1)"},
        FieldCase{"d.bytecode = ((39, 1), (63, 0))", "ValueError",
                  "invalid code object: instruction 0 (LoadConst): constant index 1 out of range (constants len=1)"},
        FieldCase{"d.bytecode = ((43, 1), (63, 0))", "ValueError",
                  "invalid code object: instruction 0 (StoreScope): name index 1 out of range (names len=1)"},
        FieldCase{"d.bytecode = ((48, 9), (63, 0))", "ValueError",
                  "invalid code object: instruction 0 (Jump): jump target 9 beyond the end of the code (2 instructions)"}));

// The pair (1, 2, 'third', 4) is read as opcode 1, Add, with argument 2. The str in third place
// would have been no valid number, so it is not looked at.
TEST(CodeFromPython, ItemsBeyondTheSecondAreIgnored) {
    Read read = read_description("d.bytecode = ((1, 2, 'third', 4), (63, 0))");
    ASSERT_TRUE(read.code) << read.error_text;
    EXPECT_EQ(read.code->bytecode()[0].op, OpCode::Add);
    EXPECT_EQ(read.code->bytecode()[0].arg, 2u);
}

// A field that is present but has the wrong type falls back to a default, whereas deleting
// vararg_idx or name is an AttributeError in the table above.
TEST(CodeFromPython, UnreadableOptionalNumbersTakeTheirDefaults) {
    Read read = read_description("d.vararg_idx = None; d.nargs = 'x'");
    ASSERT_TRUE(read.code) << read.error_text;
    EXPECT_EQ(read.code->vararg_idx(), -1);
    EXPECT_EQ(read.code->nargs(), 0u);
    // is_pure is not read by truthiness: the int 1 gives false.
    Read unnamed = read_description("d.name = 5; d.is_pure = 1");
    ASSERT_TRUE(unnamed.code) << unnamed.error_text;
    EXPECT_EQ(unnamed.code->name(), "<code>");
    EXPECT_FALSE(unnamed.code->is_pure());
}

// Numbers may come from any object with __index__, here one that gives 2. Names and slotmap keys
// that are no str are read through their text, so 5 becomes "5" in both and the two still agree.
TEST(CodeFromPython, IndexableNumbersAndTextsOfNamesAreRead) {
    Read read = read_description(
        "import operator\n"
        "class Two:\n"
        "    def __index__(self): return 2\n"
        "d.nlocals = Two(); d.varnames = (5, 'b'); d.slotmap = {5: 0, 'b': 1}");
    ASSERT_TRUE(read.code) << read.error_text;
    EXPECT_EQ(read.code->nlocals(), 2u);
    EXPECT_EQ(read.code->varnames(), (std::vector<std::string>{"5", "b"}));
    ASSERT_NE(read.code->slot_of("5"), nullptr);
}

// Wraps a code in its Python object and gets it back in two ways, through the general reader and
// through unwrap_code_object.
TEST(CodeFromPython, ACodeObjectInstanceGivesTheCodeItHoldsNotACopy) {
    Read read = read_description("");
    ASSERT_TRUE(read.code);
    py::Ref wrapped = morvel::compiler::wrap_code_object(read.code);
    ASSERT_TRUE(wrapped);
    EXPECT_TRUE(morvel::compiler::is_code_object(wrapped.get()));
    auto again = morvel::compiler::py_code_object_to_code(wrapped.get());
    ASSERT_TRUE(again.ok());
    // Compares the pointers and not the contents, so a rebuilt code with equal fields would fail.
    EXPECT_EQ(again->get(), read.code.get());
    auto unwrapped = morvel::compiler::unwrap_code_object(wrapped.get());
    ASSERT_TRUE(unwrapped.ok());
    EXPECT_EQ(unwrapped->get(), read.code.get());
}

// Uses an int to show the three ways a non-code object is answered: the check says false,
// code_of_code_object gives an empty result and unwrap_code_object fails with a Python exception.
TEST(CodeFromPython, UnwrappingAnythingElseNamesTheClass) {
    py::Ref number = py::Ref::steal(PyLong_FromLong(3));
    EXPECT_FALSE(morvel::compiler::is_code_object(number.get()));
    EXPECT_FALSE(morvel::compiler::code_of_code_object(number.get()));
    auto unwrapped = morvel::compiler::unwrap_code_object(number.get());
    ASSERT_FALSE(unwrapped.ok());
    // Takes the exception out of the interpreter, which leaves no error pending for later tests.
    // The reference is owned here and must be released at the end.
    PyObject* raised = PyErr_GetRaisedException();
    ASSERT_NE(raised, nullptr);
    EXPECT_TRUE(PyErr_GivenExceptionMatches(raised, PyExc_TypeError));
    py::Ref text = py::Ref::steal(PyObject_Str(raised));
    EXPECT_STREQ(PyUnicode_AsUTF8(text.get()), "'int' object is not an instance of 'CodeObject'");
    Py_DECREF(raised);
}

}  // namespace
