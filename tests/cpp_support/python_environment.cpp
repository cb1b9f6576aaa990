// Starts the embedded interpreter once for the whole test binary; the main thread keeps the GIL
// while tests run (tests that need it released take care of that themselves).
#include <Python.h>
#include <gtest/gtest.h>

namespace {

class PythonEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!Py_IsInitialized()) Py_InitializeEx(0);
    }
};

[[maybe_unused]] auto* const g_python = ::testing::AddGlobalTestEnvironment(new PythonEnvironment);

}  // namespace
