// The import loader driven from C++ over a host's globals, so the sanitizer build sees its
// caching, binding and ownership paths.
#include "engine/loader/py_import_loader.h"

#include "host/globals.h"
#include "python/ref.h"
#include "runtime/python_values.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using morvel::py::Ref;

// Returns a new reference for the caller to own, or null after the traceback has been printed and
// the exception cleared.
PyObject* eval(const char* expression, PyObject* scope) {
    PyObject* result = PyRun_String(expression, Py_eval_input, scope, scope);
    if (result == nullptr) PyErr_Print();
    return result;
}

class ImportLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        scope_ = Ref::steal(PyDict_New());
        PyDict_SetItemString(scope_.get(), "__builtins__", PyEval_GetBuiltins());
        // A stand-in for the host package's module loader: it records each call.
        PyRun_String("calls = []\n"
                     "import types\n"
                     "def mrv_loader(path, name):\n"
                     "    calls.append((path, name))\n"
                     "    return types.SimpleNamespace(answer=42, name=name)\n",
                     Py_file_input, scope_.get(), scope_.get());
        ASSERT_FALSE(PyErr_Occurred());
        globals_ = std::make_shared<morvel::hosts::Globals>(std::make_shared<morvel::values::StructRegistry>());
        // The loader gets the globals, no second argument and the recording function, which is
        // borrowed from the scope. The scope stays alive for the whole test.
        auto made = morvel::engine::loader::new_import_loader(
            globals_, nullptr, PyDict_GetItemString(scope_.get(), "mrv_loader"));
        ASSERT_TRUE(made.ok());
        loader_ = std::move(made).value();

        // mkdtemp edits the string's own buffer, so dir_ is assigned only afterwards, when the X
        // characters have become the real name.
        std::string pattern = (fs::temp_directory_path() / "morvel-loader-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // The recording function never opens this file; its answer is fixed at 42. The file gives
        // the loader a source module to find under the name util.
        std::ofstream(dir_ / "util.mrv") << "answer = 42\n";
    }
    void TearDown() override {
        // The loader goes before the globals it was made for. The directory removal uses the
        // error_code form so that a failure does not throw out of the teardown.
        loader_ = Ref();
        globals_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // loader(*args, caller_dir=<the test's directory>)
    Ref call(std::initializer_list<const char*> args) {
        Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(args.size())));
        Py_ssize_t i = 0;
        // PyTuple_SET_ITEM takes over each new string, so these are not released here. The dict
        // below adds its own count instead, which is why where stays in a Ref.
        for (const char* arg : args) PyTuple_SET_ITEM(tuple.get(), i++, PyUnicode_FromString(arg));
        Ref kwargs = Ref::steal(PyDict_New());
        Ref where = Ref::steal(PyUnicode_FromString(dir_.c_str()));
        PyDict_SetItemString(kwargs.get(), "caller_dir", where.get());
        // A failed import gives an empty Ref and leaves its exception set, so a test that expects
        // one has to clear it.
        return Ref::steal(PyObject_Call(loader_.get(), tuple.get(), kwargs.get()));
    }
    // Gives -1 both for a name that is not bound and for a word that cannot be converted, so the
    // expected value should be something else.
    long global_int(const char* name) {
        auto word = globals_->get(name);
        if (!word) return -1;
        auto object = morvel::vm::value_to_python(*word);
        return object.ok() ? PyLong_AsLong(object->get()) : -1;
    }

    Ref scope_;
    std::shared_ptr<morvel::hosts::Globals> globals_;
    Ref loader_;
    fs::path dir_;
};

// "util" and ".util" must give the same object. With names selected the call binds them and
// returns None: "answer:a" binds answer as a, and "name" keeps its own name. Three imports leave a
// single recorded call.
TEST_F(ImportLoaderTest, SourceModulesLoadOncePerLoaderAndBindSelectedNames) {
    Ref first = call({"util"});
    ASSERT_TRUE(first) << "import failed";
    Ref again = call({".util"});
    EXPECT_EQ(first.get(), again.get());
    Ref bound = call({"util", "answer:a", "name"});
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound.get(), Py_None);
    EXPECT_EQ(global_int("a"), 42);
    EXPECT_TRUE(globals_->contains("name"));
    // Only the end of the path is compared because the directory's name is random.
    Ref calls = Ref::steal(eval("[(p.endswith('/util.mrv'), n) for p, n in calls]", scope_.get()));
    Ref expected = Ref::steal(eval("[(True, 'util')]", scope_.get()));
    // The comparison gives 1 for equal, 0 for different and -1 for an error, so testing for 1
    // rejects both other results.
    EXPECT_EQ(PyObject_RichCompareBool(calls.get(), expected.get(), Py_EQ), 1);
}

TEST_F(ImportLoaderTest, AMissingNameBindsNothingAndCachesStay) {
    // The valid name comes before the missing one, so a loader that bound names as it found them
    // would leave kept behind. All names have to be looked up before any is bound.
    Ref failed = call({"util", "answer:kept", "missing"});
    EXPECT_FALSE(failed);
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_AttributeError));
    PyErr_Clear();
    EXPECT_FALSE(globals_->contains("kept"));
    Ref json = call({"json"});
    ASSERT_TRUE(json);
    EXPECT_EQ(call({"json"}).get(), json.get());
}

TEST_F(ImportLoaderTest, TheHostsLoaderFailsCleanlyOnceItsGlobalsAreGone) {
    // This drops the fixture's reference. The loader must not keep the globals alive on its own,
    // or the call would still succeed. It fails even though json is imported without selecting
    // names to bind.
    globals_.reset();
    Ref result = call({"json"});
    EXPECT_FALSE(result);
    ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_RuntimeError));
    PyErr_Clear();
}

}  // namespace
