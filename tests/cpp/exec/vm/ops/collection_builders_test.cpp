// Collection builders: lists, tuples, sets, dicts and slices of every kind of word, the order
// and duplicate rule of dicts, unhashable elements, slice arity, and the references the results
// hold.
#include "ops_test_support.h"

#include "exec/vm/ops/collection_builders.h"

#include <functional>
#include <span>

namespace collection_builders_test {

using namespace opstest;
using morvel::vm::ops::build_dict;
using morvel::vm::ops::build_list;
using morvel::vm::ops::build_set;
using morvel::vm::ops::build_slice;
using morvel::vm::ops::build_tuple;

using Builder = morvel::Result<Value, VMError> (*)(std::span<const Value>);

// Feeds the collection builders spans of words and compares the repr of the built object, or the
// error, with the expected text. The builders share one signature, so a row can carry the function
// pointer next to its operands and a single runner serves lists, tuples, sets, dicts and slices.
// The last test leaves the tables and counts references instead, to pin down who owns the
// elements.
struct Row {
    Builder build;
    std::initializer_list<const char*> operands;
    const char* expect;  // "object <repr>" or an error description
};

void run_rows(std::initializer_list<Row> rows) {
    for (const Row& row : rows) {
        Words words;
        // This vector is only the view handed to the builder; the words stay owned by the Words
        // object, which outlives the call.
        std::vector<Value> operands;
        std::string trace;
        for (const char* operand : row.operands) {
            operands.push_back(words.of(operand));
            trace += std::string(operand) + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(outcome(row.build(operands)), row.expect);
    }
}

class CollectionBuilders : public BalancedTest {};

TEST_F(CollectionBuilders, ListsAndTuplesKeepStackOrder) {
    // The first operand becomes the first element. Native words turn into ordinary Python objects
    // on the way in, so 2**60 and -2**46 - 1 print as plain ints.
    run_rows({
        {build_list, {"1", "2", "3"}, "object [1, 2, 3]"},
        {build_list, {}, "object []"},
        {build_list, {"2**60", "1.5", "None", "True", "'a'", "1j", "[0]"}, "object [1152921504606846976, 1.5, None, True, 'a', 1j, [0]]"},
        {build_tuple, {}, "object ()"},
        {build_tuple, {"1", "'a'"}, "object (1, 'a')"},
        {build_tuple, {"-2**46 - 1"}, "object (-70368744177665,)"},
    });
}

TEST_F(CollectionBuilders, SetsCollapseEqualElementsAndRefuseUnhashableOnes) {
    // 1, 1.0 and True are equal and hash alike, and a Python set keeps the element it already has,
    // so the repr {1} also shows that the operands go in from left to right.
    run_rows({
        {build_set, {"1", "1", "2"}, "object {1, 2}"},
        {build_set, {"1", "1.0", "True"}, "object {1}"},
        {build_set, {}, "object set()"},
        {build_set, {"1", "[2]"}, "TypeError: unhashable type: 'list'"},
        {build_set, {"{}"}, "TypeError: unhashable type: 'dict'"},
    });
}

TEST_F(CollectionBuilders, DictsKeepTheWrittenOrderAndTheLastValueOfARepeatedKey) {
    // Operands alternate key and value, so the span must have an even length; a lone 'a' is
    // reported as an error. Only keys need to be hashable, which is why [1] fails in the third
    // position.
    run_rows({
        {build_dict, {"'a'", "1", "'b'", "2"}, "object {'a': 1, 'b': 2}"},
        {build_dict, {"'k'", "1", "'k'", "2"}, "object {'k': 2}"},
        {build_dict, {}, "object {}"},
        {build_dict, {"None", "2**60", "1.5", "1j"}, "object {None: 1152921504606846976, 1.5: 1j}"},
        {build_dict, {"'a'", "1", "[1]", "2"}, "TypeError: unhashable type: 'list'"},
        {build_dict, {"'a'"}, "RuntimeError: WeirdError: BuildDict given an odd number of words"},
    });
}

TEST_F(CollectionBuilders, SlicesTakeTwoOrThreeParts) {
    // With two parts the step is None. The parts are not checked for type, as slice('a',
    // 1152921504606846976, 1.5) shows; only their number is, and the error repeats the number
    // given.
    run_rows({
        {build_slice, {"1", "5"}, "object slice(1, 5, None)"},
        {build_slice, {"None", "None", "-1"}, "object slice(None, None, -1)"},
        {build_slice, {"'a'", "2**60", "1.5"}, "object slice('a', 1152921504606846976, 1.5)"},
        {build_slice, {"1"}, "RuntimeError: BUILD_SLICE expects 2 or 3 args, got 1"},
        {build_slice, {}, "RuntimeError: BUILD_SLICE expects 2 or 3 args, got 0"},
        {build_slice, {"1", "2", "3", "4"}, "RuntimeError: BUILD_SLICE expects 2 or 3 args, got 4"},
    });
}

TEST_F(CollectionBuilders, TheResultHoldsTheElementsAndGoesWithItsHandle) {
    PyObject* element = eval("object()");
    // The baseline already includes the test's own reference from eval.
    Py_ssize_t before = Py_REFCNT(element);
    {
        // The inner scope ends the Words object, and with it the handle and the list, before the
        // count is read again.
        Words words;
        Value handle = words.keep(morvel::vm::value_from_python(element).value());
        // The same handle fills both positions, so the builder has to take one reference per item
        // and not one per distinct object.
        const Value items[] = {handle, handle};
        Value list = words.keep(build_list(items).value());
        EXPECT_EQ(Py_REFCNT(element), before + 3);  // the handle's slot and two list items
        EXPECT_TRUE(list.is_py_object());
        EXPECT_NE(list, handle);
    }
    // Back at the baseline: releasing the list's handle freed the list, and that gave up both item
    // references.
    EXPECT_EQ(Py_REFCNT(element), before);
    Py_DECREF(element);
}

}  // namespace collection_builders_test
