// The kinds the compiler reads Python pattern objects by: each pattern class gives its own kind,
// and node objects, plain values and the classes themselves give none.
#include <gtest/gtest.h>

#include <optional>

#include "ir/python/py_name_nodes.h"
#include "ir/python/py_patterns.h"
#include "python/binding.h"

namespace {

namespace py = morvel::py;
using morvel::ir::PatternKind;
using morvel::ir::pattern_kind_of;

// Builds one object of each pattern class and checks that pattern_kind_of names its kind, then
// checks that other objects give an empty optional. The answer must depend on the type of the
// object it is given, since neither the class itself nor a text spelling its name counts.
TEST(PatternKinds, EachClassHasItsKindAndNothingElseHasOne) {
    const py::Ref none = py::Ref::none();
    // The table owns its objects through py::Ref, so they stay alive for the whole loop below.
    const struct {
        py::Ref object;
        PatternKind kind;
    } patterns[] = {
        {py::make_instance<morvel::ir::PatternWildcardObject>(), PatternKind::Wildcard},
        {py::make_instance<morvel::ir::PatternLiteralObject>(none.clone()), PatternKind::Literal},
        {py::make_instance<morvel::ir::PatternVarObject>(std::string("n")), PatternKind::Var},
        {py::make_instance<morvel::ir::PatternOrObject>(none.clone()), PatternKind::Or},
        {py::make_instance<morvel::ir::PatternTupleObject>(none.clone()), PatternKind::Tuple},
        {py::make_instance<morvel::ir::PatternStructObject>(std::string("P"), none.clone(), std::nullopt),
         PatternKind::Struct},
        {py::make_instance<morvel::ir::PatternEnumObject>(std::string("E"), std::string("V")), PatternKind::Enum},
    };
    for (const auto& row : patterns) {
        // Creation can fail and leave an empty Ref, and Py_TYPE below would then read through a
        // null pointer.
        ASSERT_TRUE(row.object);
        EXPECT_EQ(pattern_kind_of(row.object.get()), row.kind);
        // The class object itself is no pattern.
        EXPECT_EQ(pattern_kind_of(reinterpret_cast<PyObject*>(Py_TYPE(row.object.get()))), std::nullopt);
    }
    // A node object that is not a pattern, and below it a text equal to the name of a pattern
    // class; neither may be taken for a pattern.
    const py::Ref ref = py::make_instance<morvel::ir::RefObject>(std::string("x"), 0, 1);
    const py::Ref text = py::Ref::steal(PyUnicode_FromString("PatternVar"));
    EXPECT_EQ(pattern_kind_of(ref.get()), std::nullopt);
    EXPECT_EQ(pattern_kind_of(text.get()), std::nullopt);
    EXPECT_EQ(pattern_kind_of(none.get()), std::nullopt);
}

}  // namespace
