// The tuple readers: each success gives the item in its C++ form, each failure (of the tuple
// check, the indexing or the conversion) a RuntimeError with the Python exception's display
// text, and no reader ever leaves an exception set.
#include "bytecode/python/tuple_readers.h"
#include "python/ref.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <string>

namespace {

namespace py = morvel::py;
using morvel::vm::VMErrorKind;

// The value of a Python expression, evaluated with the builtins and a nested class at hand.
py::Ref evaluate(const char* expression) {
    // One new dict serves as both globals and locals, so the classes the setup defines are visible
    // to the expression, and nothing one row defines reaches another.
    py::Ref scope = py::Ref::steal(PyDict_New());
    PyDict_SetItemString(scope.get(), "__builtins__", PyEval_GetBuiltins());
    // `Outer.Items` is a tuple subclass and `Outer.Plain` a class whose qualified name differs
    // from its short one. `Index()` converts to 9, while `Huge()` converts to 2**64, one more than
    // 64 unsigned bits hold.
    py::Ref setup = py::Ref::steal(PyRun_String(
        "class Outer:\n"
        "    class Items(tuple): pass\n"
        "    class Plain: pass\n"
        "class Index:\n"
        "    def __index__(self): return 9\n"
        "class Huge:\n"
        "    def __index__(self): return 2**64\n",
        Py_file_input, scope.get(), scope.get()));
    // EXPECT, since gtest's ASSERT macros need a function that returns void. The expression is
    // still evaluated after a failed setup.
    EXPECT_TRUE(setup) << "setup failed";
    py::Ref value = py::Ref::steal(PyRun_String(expression, Py_eval_input, scope.get(), scope.get()));
    if (!value) {
        // PyErr_Print also clears the exception, so the later PyErr_Occurred checks do not see
        // this one. The null Ref goes back to the caller, which must test it before use.
        PyErr_Print();
        ADD_FAILURE() << "could not evaluate " << expression;
    }
    return value;
}

// A template because each reader has its own result type; `R` needs only ok() and error().
template <class R>
std::string failure_text(const R& read) {
    EXPECT_FALSE(read.ok());
    // EXPECT_FALSE does not stop the function, so this return keeps error() from being asked of a
    // read that succeeded.
    if (read.ok()) return "";
    EXPECT_EQ(read.error().kind(), VMErrorKind::RuntimeError);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    return read.error().message();
}

struct DowncastCase {
    const char* object;
    const char* error;  // empty: the object is a tuple
};

class TupleDowncast : public ::testing::TestWithParam<DowncastCase> {};

TEST_P(TupleDowncast, GivesATupleBackOrNamesBothTypesByQualifiedName) {
    const DowncastCase& row = GetParam();
    py::Ref object = evaluate(row.object);
    ASSERT_TRUE(object);
    auto read = morvel::compiler::py_downcast_tuple(object.get());
    // An empty error text marks a success row, here and in the item table below.
    if (row.error[0] == '\0') {
        ASSERT_TRUE(read.ok()) << row.object;
        // Pointer equality: the result is the same object, not a converted copy, and a tuple
        // subclass comes back as itself.
        EXPECT_EQ(*read, object.get());
        return;
    }
    EXPECT_EQ(failure_text(read), row.error) << row.object;
}

// The last row passes the class `Outer.Items` itself. Its own type is `type`, so it is refused
// although its instances are accepted.
INSTANTIATE_TEST_SUITE_P(
    Table, TupleDowncast,
    ::testing::Values(DowncastCase{"()", ""}, DowncastCase{"(1, 'a')", ""}, DowncastCase{"Outer.Items((1,))", ""},
                      DowncastCase{"[1]", "'list' object is not an instance of 'tuple'"},
                      DowncastCase{"None", "'NoneType' object is not an instance of 'tuple'"},
                      DowncastCase{"Index()", "'Index' object is not an instance of 'tuple'"},
                      DowncastCase{"Outer()", "'Outer' object is not an instance of 'tuple'"},
                      DowncastCase{"Outer.Plain()", "'Outer.Plain' object is not an instance of 'tuple'"},
                      DowncastCase{"Outer.Items", "'type' object is not an instance of 'tuple'"}));

// One row per reader and item: what the reader gives, or the display text of its failure.
enum class Reader { Bool, Usize, Object, String };

struct ItemCase {
    Reader reader;
    const char* tuple;
    // The string reader takes no index, so its rows carry 0 and this value is not passed on.
    Py_ssize_t index;
    const char* expected;  // the item's repr (bool, usize, object) or text (string)
    const char* error;     // empty: the read succeeds
};

// Runs the reader the row names and turns a success into text. A failure writes its message to
// `*error` and returns an empty string, so the caller must look at `*error` to tell it from an
// empty item.
std::string read_item(const ItemCase& row, PyObject* tuple, std::string* error) {
    // A generic lambda, because the switch passes it a different result type from each case.
    auto failed = [&](const auto& read) {
        *error = failure_text(read);
        return std::string();
    };
    switch (row.reader) {
        case Reader::Bool: {
            auto read = morvel::compiler::py_tuple_item_bool(tuple, row.index);
            if (!read) return failed(read);
            return *read ? "True" : "False";
        }
        case Reader::Usize: {
            auto read = morvel::compiler::py_tuple_item_usize(tuple, row.index);
            if (!read) return failed(read);
            return std::to_string(*read);
        }
        case Reader::Object: {
            auto read = morvel::compiler::py_tuple_item_object(tuple, row.index);
            if (!read) return failed(read);
            // PyTuple_GET_ITEM checks neither type nor index, so it may run only here, after the
            // reader has accepted both.
            EXPECT_EQ(read->get(), PyTuple_GET_ITEM(tuple, row.index));
            py::Ref text = py::Ref::steal(PyObject_Repr(read->get()));
            // The UTF-8 buffer belongs to `text`; the returned std::string copies it before `text`
            // releases the object.
            return PyUnicode_AsUTF8(text.get());
        }
        case Reader::String: {
            // This reader looks at the first item: `('naïve', 5)` succeeds and `(5, 'a')` fails on
            // the 5.
            auto read = morvel::compiler::py_tuple_item_string(tuple);
            if (!read) return failed(read);
            return *read;
        }
    }
    return "";
}

class TupleItems : public ::testing::TestWithParam<ItemCase> {};

TEST_P(TupleItems, ReadOneItemOrReportTheDisplayText) {
    const ItemCase& row = GetParam();
    py::Ref tuple = evaluate(row.tuple);
    ASSERT_TRUE(tuple);
    std::string error;
    std::string got = read_item(row, tuple.get(), &error);
    // failure_text makes this check for failures only; here it covers the successful reads as
    // well.
    EXPECT_EQ(PyErr_Occurred(), nullptr);
    if (row.error[0] == '\0') {
        // For `('', 5)` the expected text is empty, which is also what a failed read returns, so
        // only this check tells the two apart.
        EXPECT_EQ(error, "") << row.tuple;
        EXPECT_EQ(got, row.expected) << row.tuple;
    } else {
        EXPECT_EQ(error, row.error) << row.tuple;
    }
}

// The bool rows refuse the int 1, while the usize rows accept True as 1 and any object with
// `__index__`. The usize limits are 2**64 - 1, which is read, and 2**64, which overflows. Index -1
// is out of range rather than counted from the end.
INSTANTIATE_TEST_SUITE_P(
    Table, TupleItems,
    ::testing::Values(
        ItemCase{Reader::Bool, "(True, 0)", 0, "True", ""}, ItemCase{Reader::Bool, "(1, False)", 1, "False", ""},
        ItemCase{Reader::Bool, "(1, False)", 0, "", "TypeError: 'int' object is not an instance of 'bool'"},
        ItemCase{Reader::Bool, "(None,)", 0, "", "TypeError: 'None' is not an instance of 'bool'"},
        ItemCase{Reader::Bool, "(True,)", 1, "", "IndexError: tuple index out of range"},
        ItemCase{Reader::Bool, "(True,)", -1, "", "IndexError: tuple index out of range"},
        ItemCase{Reader::Usize, "(0, 7)", 1, "7", ""},
        ItemCase{Reader::Usize, "(2**64 - 1,)", 0, "18446744073709551615", ""},
        ItemCase{Reader::Usize, "(Index(),)", 0, "9", ""},
        ItemCase{Reader::Usize, "(True,)", 0, "1", ""},
        ItemCase{Reader::Usize, "(-1,)", 0, "", "OverflowError: out of range integral type conversion attempted"},
        ItemCase{Reader::Usize, "(2**64,)", 0, "", "OverflowError: out of range integral type conversion attempted"},
        ItemCase{Reader::Usize, "(Huge(),)", 0, "", "OverflowError: out of range integral type conversion attempted"},
        ItemCase{Reader::Usize, "('3',)", 0, "", "TypeError: 'str' object cannot be interpreted as an integer"},
        ItemCase{Reader::Usize, "(1.5,)", 0, "", "TypeError: 'float' object cannot be interpreted as an integer"},
        ItemCase{Reader::Usize, "()", 0, "", "IndexError: tuple index out of range"},
        ItemCase{Reader::Object, "(1, [2])", 1, "[2]", ""}, ItemCase{Reader::Object, "(None,)", 0, "None", ""},
        ItemCase{Reader::Object, "(1, 2)", 2, "", "IndexError: tuple index out of range"},
        ItemCase{Reader::String, "('naïve', 5)", 0, "naïve", ""},
        ItemCase{Reader::String, "('', 5)", 0, "", ""},
        ItemCase{Reader::String, "(5, 'a')", 0, "", "TypeError: 'int' object is not an instance of 'str'"},
        ItemCase{Reader::String, "(b'a',)", 0, "", "TypeError: 'bytes' object is not an instance of 'str'"},
        ItemCase{Reader::String, "('\\ud800',)", 0, "",
                 "UnicodeEncodeError: 'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not "
                 "allowed"},
        ItemCase{Reader::String, "()", 0, "", "IndexError: tuple index out of range"}));

TEST(TupleItemReaders, TheObjectReaderGivesANewReference) {
    py::Ref tuple = evaluate("([1, 2],)");
    ASSERT_TRUE(tuple);
    // A borrowed reference that the tuple keeps alive. The item is a list made for this test, so
    // no other code changes its count between the readings.
    PyObject* item = PyTuple_GET_ITEM(tuple.get(), 0);
    const Py_ssize_t before = Py_REFCNT(item);
    {
        auto read = morvel::compiler::py_tuple_item_object(tuple.get(), 0);
        ASSERT_TRUE(read.ok());
        // The result holds one reference of its own. It is given back when `read` leaves the inner
        // block, which the last check confirms.
        EXPECT_EQ(Py_REFCNT(item), before + 1);
    }
    EXPECT_EQ(Py_REFCNT(item), before);
}

TEST(TupleItemReaders, ReadersOfANonTupleFailWithoutCrashing) {
    py::Ref list = evaluate("[True, 1, 'a']");
    ASSERT_TRUE(list);
    auto as_bool = morvel::compiler::py_tuple_item_bool(list.get(), 0);
    // `rfind(..., 0)` can match only at position 0, so it tests the prefix. The rest of CPython's
    // SystemError text can name a source file and line, which differ between builds.
    EXPECT_EQ(failure_text(as_bool).rfind("SystemError: ", 0), 0u);
    auto as_text = morvel::compiler::py_tuple_item_string(list.get());
    EXPECT_EQ(failure_text(as_text).rfind("SystemError: ", 0), 0u);
}

}  // namespace
