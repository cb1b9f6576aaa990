// The preludes' code compiled by the build: it is the code that compiling each source at run time
// gives (so a start that runs it behaves as one that compiles), and run_prelude runs it, falling
// back to the source only when the code does not load.
#include "host/builtins.h"
#include "host/prelude_sources.h"

#include "python/ref.h"

#include <Python.h>
#include <gtest/gtest.h>
#include <marshal.h>

#include <string>
#include <string_view>

namespace prelude_code_test {

using morvel::py::Ref;

struct Prelude {
    const char* name;
    std::string_view (*source)();
    std::string_view (*code)();
};

constexpr Prelude kPreludes[] = {
    {"fold", morvel::hosts::fold_prelude_source, morvel::hosts::fold_prelude_code},
    {"spread", morvel::hosts::spread_prelude_source, morvel::hosts::spread_prelude_code},
    {"loader_factory", morvel::hosts::loader_factory_prelude_source, morvel::hosts::loader_factory_prelude_code},
    {"identity", morvel::hosts::identity_prelude_source, morvel::hosts::identity_prelude_code},
};

TEST(PreludeCode, EachPreludesCodeIsWhatCompilingItsSourceGives) {
    for (const Prelude& prelude : kPreludes) {
        SCOPED_TRACE(prelude.name);
        std::string_view bytes = prelude.code();
        Ref loaded = Ref::steal(PyMarshal_ReadObjectFromString(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
        ASSERT_TRUE(loaded && PyCode_Check(loaded.get()));
        Ref compiled = Ref::steal(Py_CompileString(prelude.source().data(), "<string>", Py_file_input));
        ASSERT_TRUE(compiled);
        // Code objects compare by name, file, first line, bytecode, constants, names and tables.
        EXPECT_EQ(PyObject_RichCompareBool(loaded.get(), compiled.get(), Py_EQ), 1);
    }
}

std::string names_in(PyObject* scope) {
    std::string text;
    Ref keys = Ref::steal(PyDict_Keys(scope));
    for (Py_ssize_t i = 0; keys && i < PyList_GET_SIZE(keys.get()); ++i) {
        if (!text.empty()) text += ' ';
        text += PyUnicode_AsUTF8(PyList_GET_ITEM(keys.get(), i));
    }
    return text;
}

TEST(PreludeCode, RunPreludeRunsTheCodeAndCompilesTheSourceOnlyWhenTheCodeDoesNotLoad) {
    // A source that defines something else tells which of the two ran.
    const char* other_source = "\ndef other():\n    pass\n";
    auto from_code = morvel::hosts::run_prelude(other_source, morvel::hosts::fold_prelude_code());
    ASSERT_TRUE(from_code.ok());
    EXPECT_EQ(names_in(from_code->get()), "__builtins__ fold reduce");
    for (std::string_view unreadable : {std::string_view(), std::string_view("not marshal data"),
                                        morvel::hosts::identity_prelude_source()}) {
        auto from_source = morvel::hosts::run_prelude(other_source, unreadable);
        ASSERT_TRUE(from_source.ok());
        EXPECT_EQ(names_in(from_source->get()), "__builtins__ other");
        EXPECT_EQ(PyErr_Occurred(), nullptr);
    }
    // Marshalled data of something other than code is not run either.
    Ref number = Ref::steal(PyLong_FromLong(7));
    Ref marshalled = Ref::steal(PyMarshal_WriteObjectToString(number.get(), Py_MARSHAL_VERSION));
    ASSERT_TRUE(marshalled);
    std::string_view not_code(PyBytes_AS_STRING(marshalled.get()), static_cast<size_t>(PyBytes_GET_SIZE(marshalled.get())));
    auto from_number = morvel::hosts::run_prelude(other_source, not_code);
    ASSERT_TRUE(from_number.ok());
    EXPECT_EQ(names_in(from_number->get()), "__builtins__ other");
}

}  // namespace prelude_code_test
