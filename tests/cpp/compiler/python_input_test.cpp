// Compiling Python node objects: the same code as the native tree they stand for (lists as
// statements, foreign classes read by their type names, positions), the failures of the reading
// in the order it meets them, and the table that carries constants without an IR form.
#include "compiled_code.h"
#include "compiler/python_input.h"
#include "compiler/python_input_tree.h"
#include "ir_builder.h"
#include "python_objects.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace compiler_test;
using namespace irb;
using namespace python_objects;
using morvel::compiler::FailureClass;
using morvel::ir::IROpCode;

// kAdd and kMul are spelled as numbers while the constants after them are cast from the enum. The
// comparisons with native add and Mul trees hold only while 1 and 3 are the values of those
// IROpCode members.
constexpr int kAdd = 1;
constexpr int kMul = 3;
constexpr int kSetLocals = static_cast<int>(IROpCode::SetLocals);
constexpr int kBlock = static_cast<int>(IROpCode::OpBlock);
constexpr int kTry = static_cast<int>(IROpCode::OpTry);
constexpr int kNdMap = static_cast<int>(IROpCode::NdMap);

// None is a shared object that this call does not create, so it is wrapped with borrow, unlike the
// new references that the other helpers pass to steal.
py::Ref py_none() { return py::Ref::borrow(Py_None); }

// PyDict_SetItemString adds a reference of its own, so value still owns the one it came with and
// nothing is released by hand.
py::Ref dict_of(const char* key, py::Ref value) {
    py::Ref dict = py::Ref::steal(PyDict_New());
    PyDict_SetItemString(dict.get(), key, value.get());
    return dict;
}

// Each call makes its own engine, so one row of a table cannot influence the next. A failure is
// recorded without ending the test, and the empty CodeRef returned then has to be checked by the
// caller before use.
morvel::compiler::CodeRef compile_python(PyObject* obj) {
    morvel::compiler::UnifiedCompiler engine;
    auto code = morvel::compiler::compile_python_object(engine, obj);
    EXPECT_TRUE(code.ok()) << (code.ok() ? "" : code.error().message);
    return code.ok() ? *code : morvel::compiler::CodeRef();
}

// The line table is copied into a vector so that two codes can be compared element by element.
// Empty code gives an empty vector, which alone would make two failed compilations look equal; the
// test therefore asserts both codes first.
std::vector<uint32_t> positions(const morvel::compiler::CodeRef& code) {
    if (!code) return {};
    auto table = code->line_table();
    return {table.begin(), table.end()};
}

// Builds the expected Broadcast tree field by field. An operand of std::nullopt stands for a
// broadcast without one, as in the NdMap row, which is different from passing a none() node.
morvel::ir::IR native_broadcast(morvel::ir::IR target, morvel::ir::IR operator_node, std::optional<morvel::ir::IR> operand,
                                morvel::ir::BroadcastType type) {
    morvel::ir::BroadcastNode node;
    node.target = std::move(target);
    node.operator_ = std::move(operator_node);
    node.operand = std::move(operand);
    node.broadcast_type = type;
    return morvel::ir::IR::make_broadcast(std::move(node));
}

// Each row describes one program twice, as Python objects and as a native tree, and the native
// compilation serves as the expected value. A row therefore shows that the two inputs agree, not
// which instructions are right; a change in the shared compiler moves both sides together.
TEST(PythonInput, NodeObjectsCompileLikeTheNativeTreeTheyStandFor) {
    // Both sides are stored as functions, so the objects and trees are made only when their row
    // runs, inside its SCOPED_TRACE, and a failing expression is reported under the row's name.
    struct Case {
        const char* name;
        std::function<py::Ref()> python;
        std::function<morvel::ir::IR()> native;
    };
    // Rows about positions pass an empty kwargs dict explicitly because start_byte is the
    // parameter after it in py_op. In the row with position 9, the Ref inside has -1 and the
    // integer has no position, so the expected tree carries 9 on the Add node alone.
    const Case cases[] = {
        {"a list of two Op objects is a program of the two",
         [] { return py_list(refs(py_op(kAdd, refs(py_int(1), py_int(2))), py_op(kMul, refs(py_ref("x"), py_int(3))))); },
         [] { return program(add(num(1), num(2)), op(IROpCode::Mul, ref("x"), num(3))); }},
        {"an Op object at the root", [] { return py_op(kAdd, refs(py_ref("x"), py_int(2))); },
         [] { return add(ref("x"), num(2)); }},
        {"an empty list is nil", [] { return py_list({}); }, [] { return program(); }},
        {"a list inside a statement list is a statement sequence too",
         [] { return py_list(refs(py_list(refs(py_ref("a"), py_ref("b"))), py_int(3))); },
         [] { return program(program(ref("a"), ref("b")), num(3)); }},
        {"a list among block items is a statement sequence",
         [] { return py_op(kBlock, refs(py_list(refs(py_ref("a"), py_int(1))), py_int(2))); },
         [] { return block(program(ref("a"), num(1)), num(2)); }},
        {"an Op position is kept by what it contains",
         [] { return py_op(kAdd, refs(py_ref("x"), py_int(2)), py::Ref::steal(PyDict_New()), 9); },
         [] { return op_at(9, IROpCode::Add, ref("x"), num(2)); }},
        {"a foreign class named Ref is a name load with its position",
         [] { return python_eval("Ref(ident='x', start_byte=4)"); }, [] { return ref("x", 4); }},
        {"a negative Ref position leaves the position alone",
         [] { return py_op(kAdd, refs(python_eval("Ref(ident='x', start_byte=-3)"), py_int(1)), py::Ref::steal(PyDict_New()), 6); },
         [] { return op_at(6, IROpCode::Add, ref("x"), num(1)); }},
        {"an engine Call object with keyword operands",
         [] { return py_call(py_ref("f"), refs(py_int(1)), dict_of("k", py_int(2))); },
         [] { return call_kw(ref("f"), morvel::ir::node_list(num(1)), "k", num(2)); }},
        {"a Call whose position is no integer keeps the previous one",
         [] {
             // A Call tolerates the position 'abc' and stays at the 12 of the Add around it,
             // whereas a Ref with a str position fails, as the table of failures shows. The
             // temporary made by py_ref lives to the end of this statement, long enough for the
             // scope dict in python_eval to take its own reference.
             py::Ref call = python_eval("Call(func=f, args=[1], kwargs={}, start_byte='abc')", {{"f", py_ref("f").get()}});
             return py_op(kAdd, refs(std::move(call), py_int(1)), py::Ref::steal(PyDict_New()), 12);
         },
         [] { return op_at(12, IROpCode::Add, call(ref("f"), num(1)), num(1)); }},
        {"Identifier and Lvalue objects name assignment targets",
         [] {
             // The targets sit in a tuple as the first operand, followed by the value. The second
             // assignment reads y, so the name taken from the Identifier object must be the same
             // one that a later name load finds.
             return py_list(refs(py_op(kSetLocals, refs(py_tuple(refs(python_eval("Identifier(name='y')"))), py_int(5))),
                                 py_op(kSetLocals, refs(py_tuple(refs(python_eval("Lvalue(value='z')"))), py_ref("y")))));
         },
         [] { return program(assign("y", num(5)), assign("z", ref("y"))); }},
        {"a list inside an operand keeps its shape for the readers (typed handler)",
         [] {
             // The handler is a tuple of type names, bound name and body. Its first item is a list
             // that must stay data: read as a statement sequence, it would no longer be a list of
             // exception types. The native side accordingly uses list() here and not program().
             py::Ref handler = py_tuple(refs(py_list(refs(py_str("ValueError"))), py_none(), py_int(2)));
             return py_op(kTry, refs(py_ref("risky"), py_list(refs(std::move(handler))), py_none()));
         },
         [] { return try_stmt(ref("risky"), list(handler(list(str("ValueError")), none(), num(2))), none()); }},
        {"a Broadcast object with an operand",
         [] { return python_eval("Broadcast(target=t, operator='+', operand=1, is_filter=False)", {{"t", py_ref("xs").get()}}); },
         [] { return native_broadcast(ref("xs"), str("+"), num(1), morvel::ir::BroadcastType::Binary); }},
        {"a Broadcast over NdMap reads item 0 of the operator's args and never its operand",
         [] {
             // The operator carries a second argument, 99, that the expected tree lacks, so
             // reading more than item 0 would show in the comparison. The Broadcast is also made
             // without an operand attribute; asking for it would raise AttributeError and fail the
             // row.
             py::Ref nd = py_op(kNdMap, refs(py_ref("f"), py_int(99)));
             return python_eval("Broadcast(target=t, operator=nd, is_filter=True)", {{"t", py_ref("xs").get()}, {"nd", nd.get()}});
         },
         [] { return native_broadcast(ref("xs"), op(IROpCode::NdMap, ref("f")), std::nullopt, morvel::ir::BroadcastType::If); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        py::Ref input = c.python();
        // An empty input means that the Python expression failed, which python_eval has already
        // reported. This assertion ends the whole test, so the rows after it do not run.
        ASSERT_TRUE(input);
        auto from_python = compile_python(input.get());
        auto native = compile_engine(c.native());
        ASSERT_TRUE(from_python && native);
        EXPECT_EQ(listing(from_python), listing(native));
        // The listing shows instructions and operands but no positions, so a position lost in
        // reading would go unnoticed without this second comparison.
        EXPECT_EQ(positions(from_python), positions(native));
        // A reader that recovers from a Python error, such as the position 'abc', must also clear
        // it, or the exception would stay pending for whatever runs next.
        EXPECT_FALSE(PyErr_Occurred());
    }
}

// Some inputs are wrong in two places, and the expected error tells which check comes first. An Op
// with opcode 0 and a list as kwargs must complain about the list, so swapping the two checks
// fails that row even though both errors are still detected.
TEST(PythonInput, ReadingFailuresComeBackInTheOrderTheyAreMet) {
    // The message is compared in full. For PythonException it begins with the name of the Python
    // exception, as in "TypeError: ...", while the ValueError and TypeError classes carry the bare
    // text.
    struct Case {
        const char* name;
        std::function<py::Ref()> input;
        FailureClass cls;
        std::string message;
    };
    const Case cases[] = {
        {"opcode 0", [] { return py_op(0, {}); }, FailureClass::ValueError, "Invalid IR opcode: 0"},
        {"opcode 73", [] { return py_op(73, {}); }, FailureClass::ValueError, "Invalid IR opcode: 73"},
        {"keyword operands are checked before the opcode", [] { return py_op(0, {}, py_list({})); },
         FailureClass::TypeError, "'list' object is not an instance of 'dict'"},
        {"a bad opcode deep in a statement list",
         [] { return py_list(refs(py_int(1), py_op(kAdd, refs(py_op(99, {}))))); }, FailureClass::ValueError,
         "Invalid IR opcode: 99"},
        {"a keyword name that is no str", [] { return py_op(kAdd, {}, python_eval("{1: 2}")); },
         FailureClass::TypeError, "'int' object is not an instance of 'str'"},
        {"a Ref whose position is no integer", [] { return python_eval("Ref(ident='x', start_byte='4')"); },
         FailureClass::PythonException, "TypeError: 'str' object cannot be interpreted as an integer"},
        {"a Ref without ident", [] { return python_eval("Ref(start_byte=1)"); }, FailureClass::PythonException,
         "AttributeError: 'Ref' object has no attribute 'ident'"},
        {"a Ref whose ident is no str", [] { return python_eval("Ref(ident=5, start_byte=1)"); },
         FailureClass::TypeError, "'int' object is not an instance of 'str'"},
        {"a Call whose keyword operands are a list", [] { return python_eval("Call(func=1, args=[], kwargs=[])"); },
         FailureClass::TypeError, "'list' object is not an instance of 'dict'"},
        {"a Call without func", [] { return python_eval("Call(args=[], kwargs={})"); }, FailureClass::PythonException,
         "AttributeError: 'Call' object has no attribute 'func'"},
        {"a Call whose args have no length", [] { return python_eval("Call(func=1, args=5, kwargs={})"); },
         FailureClass::PythonException, "TypeError: object of type 'int' has no len()"},
        {"a Broadcast whose filter flag is no bool",
         [] { return python_eval("Broadcast(target=1, operator='+', operand=None, is_filter=1)"); },
         FailureClass::TypeError, "'int' object is not an instance of 'bool'"},
        {"lists nested deeper than a tree may be",
         [] {
             py::Ref node = py_list({});
             // Each pass wraps the previous list in a new one, so the result is 1101 lists deep,
             // past the limit of 1000 levels named in the message.
             for (int i = 0; i < 1100; ++i) node = py_list(refs(std::move(node)));
             return node;
         },
         FailureClass::PythonException,
         "RecursionError: Python object nested too deeply to compile: more than 1000 levels"},
        {"a list that holds itself", [] { return python_eval("(lambda l: (l.append(l), l)[1])([])"); },
         FailureClass::PythonException,
         "RecursionError: Python object nested too deeply to compile: more than 1000 levels"},
        {"the compiler's own failures follow the reading", [] { return py_op(kAdd, {}); }, FailureClass::ValueError,
         "Binary op requires 2 args"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        py::Ref input = c.input();
        ASSERT_TRUE(input);
        morvel::compiler::UnifiedCompiler engine;
        // The compiler is called directly because the compile_python helper would record the
        // expected failure as a test failure.
        auto code = morvel::compiler::compile_python_object(engine, input.get());
        // This has to be fatal: the lines below read error(), which is meaningful only when
        // compilation failed.
        ASSERT_FALSE(code.ok());
        EXPECT_EQ(code.error().cls, c.cls);
        EXPECT_EQ(code.error().message, c.message);
        // The failure travels in the returned value alone. A Python exception still set here would
        // surface in an unrelated call of a later row.
        EXPECT_FALSE(PyErr_Occurred());
        // A self-containing list would outlive the test without its cycle broken.
        if (PyList_Check(input.get())) PyList_SetSlice(input.get(), 0, PyList_GET_SIZE(input.get()), nullptr);
    }
}

// A value without an IR form is represented by a placeholder node, and the table filled during the
// same reading leads from that node back to the object. The test follows one dict through reading,
// lookup and compilation.
TEST(PythonInput, PlaceholdersNameTheirTableEntryOnlyInTheTreeTheyCameWith) {
    py::Ref dict = py::Ref::steal(PyDict_New());
    morvel::compiler::PythonInputConstants constants;
    auto tree = morvel::compiler::python_input_tree(dict.get(), constants);
    ASSERT_TRUE(tree.ok());
    // The dict is the whole input, so it makes exactly one entry, and the root of the tree is the
    // placeholder itself.
    ASSERT_EQ(constants.size(), 1u);

    auto word = constants.lookup(*tree);
    ASSERT_TRUE(word.has_value());
    EXPECT_TRUE(word->is_py_object());
    // The word returned by lookup is given back here once it has been checked, so the test does
    // not keep the dict alive through it.
    morvel::compiler::release_word(*word);
    // A node spelled the same but made elsewhere is no entry of the table.
    auto lookalike = morvel::ir::IR::make_decimal(std::string((*tree).text()));
    // Lookup goes by which node it is, not by its text. Otherwise an ordinary decimal with the
    // same spelling would be replaced by the dict.
    EXPECT_FALSE(constants.lookup(lookalike).has_value());

    // Without its table a placeholder is refused rather than compiled as something else.
    morvel::compiler::UnifiedCompiler engine;
    EXPECT_FALSE(engine.compile_module(*tree).ok());
    // The refused compilation may leave a Python exception set, so it is cleared before the same
    // engine is used again.
    PyErr_Clear();
    // The same tree and engine now succeed, so the table makes the difference, and the refusal
    // before has not spoiled the engine.
    EXPECT_TRUE(engine.compile_module(*tree, constants).ok());
}

}  // namespace
