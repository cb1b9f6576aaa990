// Compiling Python node objects: the same code as the native tree they stand for, a root list
// as statements, and the failures of Op objects and of objects without an IR form.
#include "compiled_code.h"
#include "compiler/python_input.h"
#include "ir/py_name_nodes.h"
#include "ir/py_op.h"
#include "ir_builder.h"
#include "python/binding.h"

#include <gtest/gtest.h>

namespace {

using namespace compiler_test;
using namespace irb;
using morvel::compiler::FailureClass;
namespace py = morvel::py;

py::Ref py_int(long value) { return py::Ref::steal(PyLong_FromLong(value)); }

py::Ref py_tuple(std::vector<py::Ref> items) {
    py::Ref tuple = py::Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    for (size_t k = 0; k < items.size(); ++k) PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(k), items[k].release());
    return tuple;
}

py::Ref py_list(std::vector<py::Ref> items) {
    py::Ref list = py::Ref::steal(PyList_New(0));
    for (py::Ref& item : items) PyList_Append(list.get(), item.get());
    return list;
}

py::Ref py_op(int ident, std::vector<py::Ref> args, py::Ref kwargs = py::Ref::steal(PyDict_New())) {
    return py::make_instance<morvel::ir::Op>(ident, py_tuple(std::move(args)), std::move(kwargs), int64_t{-1}, int64_t{-1});
}

py::Ref py_ref(const char* name) { return py::make_instance<morvel::ir::RefObject>(std::string(name), int64_t{-1}, int64_t{-1}); }

std::vector<py::Ref> refs(py::Ref a, py::Ref b) {
    std::vector<py::Ref> out;
    out.push_back(std::move(a));
    out.push_back(std::move(b));
    return out;
}

constexpr int kAdd = 1;
constexpr int kMul = 3;

morvel::compiler::CodeRef compile_python(PyObject* obj) {
    morvel::compiler::UnifiedCompiler engine;
    auto code = morvel::compiler::compile_python_object(engine, obj);
    EXPECT_TRUE(code.ok()) << (code.ok() ? "" : code.error().message);
    return code.ok() ? *code : morvel::compiler::CodeRef();
}

TEST(PythonInput, NodeObjectsCompileLikeTheirNativeTree) {
    py::Ref statements = py_list(refs(py_op(kAdd, refs(py_int(1), py_int(2))),
                                      py_op(kMul, refs(py_ref("x"), py_int(3)))));
    EXPECT_EQ(listing(compile_python(statements.get())),
              listing(compile_engine(program(add(num(1), num(2)), op(IROpCode::Mul, ref("x"), num(3))))));

    py::Ref single = py_op(kAdd, refs(py_ref("x"), py_int(2)));
    EXPECT_EQ(listing(compile_python(single.get())), listing(compile_engine(add(ref("x"), num(2)))));

    py::Ref empty = py_list({});
    EXPECT_EQ(listing(compile_python(empty.get())), listing(compile_engine(program())));
}

TEST(PythonInput, BadOpObjectsAndUnconvertibleObjectsFail) {
    struct Case {
        py::Ref input;
        FailureClass cls;
        std::string message;
    };
    std::vector<Case> cases;
    cases.push_back({py_op(0, {}), FailureClass::ValueError, "Invalid IR opcode: 0"});
    cases.push_back({py_op(73, {}), FailureClass::ValueError, "Invalid IR opcode: 73"});
    // The keyword operands are checked before the opcode.
    cases.push_back({py_op(0, {}, py_list({})), FailureClass::TypeError, "'list' object is not an instance of 'dict'"});
    {
        std::vector<py::Ref> inner;
        inner.push_back(py_op(99, {}));
        cases.push_back({py_list(refs(py_int(1), py_op(kAdd, std::move(inner)))), FailureClass::ValueError,
                         "Invalid IR opcode: 99"});
    }
    cases.push_back({py::Ref::steal(PyDict_New()), FailureClass::PythonException,
                     "ValueError: Cannot convert Python object to IR: {}"});
    for (Case& c : cases) {
        morvel::compiler::UnifiedCompiler engine;
        auto code = morvel::compiler::compile_python_object(engine, c.input.get());
        ASSERT_FALSE(code.ok()) << c.message;
        EXPECT_EQ(code.error().cls, c.cls) << c.message;
        EXPECT_EQ(code.error().message, c.message);
        EXPECT_FALSE(PyErr_Occurred());
    }
}

}  // namespace
