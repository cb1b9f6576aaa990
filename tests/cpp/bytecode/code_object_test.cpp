// Code objects: construction, sharing through CodeRef, the counts held by constants, defaults and
// pattern literals, the purity flag, and the content hash.
#include "bytecode/code_hash.h"
#include "bytecode/code_object.h"
#include "bytecode/operand_layout.h"
#include "compiler_test_helpers.h"
#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/struct_registry.h"
#include "values/thread_context.h"
#include "values/value_hash.h"
#include "values/value_ops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using namespace morvel::compiler;
using namespace compiler_test;
using morvel::values::Value;

// Gives the parts distinct values and reads them back through the accessors, so a field that make
// loses or swaps shows up. The expectations use literals because the parts have been moved from.
TEST(CodeObject, KeepsEveryFieldAsBuilt) {
    CodeObjectParts parts = parts_with({ins(OpCode::LoadLocal, 0), ins(OpCode::LoadConst, 0), ins(OpCode::Add),
                                        ins(OpCode::Return)});
    parts.constants = {Value::small_int(5)};
    parts.names = {"g"};
    parts.varnames = {"x", "rest"};
    parts.defaults = {Value::small_int(2)};
    parts.name = "f";
    parts.freevars = {"outer"};
    parts.line_table = {3, 4, 5};
    parts.patterns.push_back(CompiledPattern::variable(1));
    parts.slotmap = {{"x", 0}, {"rest", 1}};
    parts.nlocals = 2;
    parts.nargs = 2;
    parts.body_ir = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0x01, 0x07});
    parts.vararg_idx = 1;
    parts.is_pure = true;
    CodeRef code = CodeObject::make(std::move(parts));

    EXPECT_EQ(code->bytecode().size(), 4u);
    EXPECT_EQ(code->bytecode()[1], ins(OpCode::LoadConst, 0));
    EXPECT_EQ(code->constants()[0], Value::small_int(5));
    EXPECT_EQ(code->names(), std::vector<std::string>{"g"});
    EXPECT_EQ(code->varnames(), (std::vector<std::string>{"x", "rest"}));
    EXPECT_EQ(code->defaults()[0], Value::small_int(2));
    EXPECT_EQ(code->name(), "f");
    EXPECT_EQ(code->freevars(), std::vector<std::string>{"outer"});
    EXPECT_EQ(code->patterns()[0].kind, PatternKind::Variable);
    ASSERT_NE(code->slot_of("rest"), nullptr);
    EXPECT_EQ(*code->slot_of("rest"), 1u);
    EXPECT_EQ(code->slot_of("missing"), nullptr);
    EXPECT_EQ(code->nlocals(), 2u);
    EXPECT_EQ(code->nargs(), 2u);
    EXPECT_EQ(code->complexity(), 4u);
    EXPECT_EQ(*code->body_ir(), (std::vector<uint8_t>{0x01, 0x07}));
    EXPECT_EQ(code->vararg_idx(), 1);
    EXPECT_TRUE(code->is_pure());
    // The position table covers three of the four instructions.
    EXPECT_EQ(code->position(2), 5u);
    EXPECT_EQ(code->position(3), 0u);
    EXPECT_FALSE(code->has_code_hash());
}

TEST(CodeObject, ModuleBodyDefaults) {
    CodeRef code = CodeObject::make(parts_with({ins(OpCode::Halt)}));
    EXPECT_EQ(code->name(), "<module>");
    EXPECT_EQ(code->body_ir(), nullptr);
    EXPECT_EQ(code->vararg_idx(), -1);
    EXPECT_FALSE(code->is_pure());
}

// Builds small programs and checks the two figures derived from them. With two locals, slots 0 and
// 1 belong to them, so a first plain block at slot 2 or 3 gives an idle_entry of 1, while one at
// slot 1 overlaps the last local and gives 0.
TEST(CodeObject, KnowsWhereACallStartsAndTheStackRoomOfItsFrame) {
    // idle_entry: 1 only for a first PushBlock that is plain and starts at or past the last
    // local (entering it saves nothing).
    struct Case {
        std::vector<Instruction> bytecode;
        uint64_t nlocals;
        uint32_t idle_entry;
    };
    // A scoped block at slot 2: its slot alone would qualify with two locals, so the row using it
    // shows that scoping rules it out.
    const uint32_t scoped = encode_block_start({.first_slot = 2, .scoped = true});
    const Case cases[] = {
        {{ins(OpCode::PushBlock, 2), ins(OpCode::LoadLocal, 0), ins(OpCode::PopBlock), ins(OpCode::Return)}, 2, 1},
        {{ins(OpCode::PushBlock, 3), ins(OpCode::PopBlock), ins(OpCode::Return)}, 2, 1},
        {{ins(OpCode::PushBlock, 1), ins(OpCode::PopBlock), ins(OpCode::Return)}, 2, 0},
        {{ins(OpCode::PushBlock, 0), ins(OpCode::PopBlock), ins(OpCode::Return)}, 1, 0},
        {{ins(OpCode::PushBlock, scoped), ins(OpCode::PopBlock, 1), ins(OpCode::Return)}, 2, 0},
        {{ins(OpCode::LoadLocal, 0), ins(OpCode::PushBlock, 2), ins(OpCode::PopBlock), ins(OpCode::Return)}, 2, 0},
        {{ins(OpCode::PushBlock, 0), ins(OpCode::Return)}, 0, 1},
        {{}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytecode.size()) + " instructions, " + std::to_string(c.nlocals) + " locals");
        CodeObjectParts parts = parts_with(c.bytecode);
        parts.nlocals = c.nlocals;
        CodeRef code = CodeObject::make(std::move(parts));
        EXPECT_EQ(code->idle_entry(), c.idle_entry);
    }
    // stack_room: one word above the verified depth; code without one gets the fixed room.
    for (const std::optional<uint64_t> depth : {std::optional<uint64_t>(0), std::optional<uint64_t>(5),
                                                std::optional<uint64_t>(), std::optional<uint64_t>(1000)}) {
        CodeObjectParts parts = parts_with({ins(OpCode::LoadConst, 0), ins(OpCode::Return)});
        parts.max_stack_depth = depth;
        CodeRef code = CodeObject::make(std::move(parts));
        // A depth of 0 still leaves room for one word and 5 gives 6, so a verified depth of zero
        // is not mistaken for an absent one.
        EXPECT_EQ(code->stack_room(), depth ? *depth + 1 : kUnverifiedStackRoom);
    }
}

// Recomputes the rule in long form and compares. For nargs 1 and nlocals 4 only given == 1 fits;
// for nargs 3 and nlocals 1 nothing does, as three arguments pass the single local; a vararg index
// of 0 or more refuses every count.
TEST(CodeObject, TellsWhichArgumentCountsAPlainCallBindsAsTheyLie) {
    // takes_as_they_lie() folds three tests into one compare: no *args, exactly the parameters
    // given (a surplus argument would sit in a local the body binds), none past the locals.
    // Every count up to past the locals, and the counts no instruction's argument reaches,
    // against the three tests themselves.
    struct Shape {
        uint64_t nargs;
        uint64_t nlocals;
        int32_t vararg;
    };
    const Shape shapes[] = {{0, 0, -1}, {0, 3, -1}, {1, 1, -1}, {1, 4, -1}, {3, 3, -1}, {2, 5, -1},
                            {1, 2, 1},  {0, 1, 0},  {2, 2, 1},  {3, 1, -1}, {4, 0, -1}};
    for (const Shape& shape : shapes) {
        CodeObjectParts parts = parts_with({ins(OpCode::LoadConst, 0), ins(OpCode::Return)});
        parts.nargs = shape.nargs;
        parts.nlocals = shape.nlocals;
        parts.vararg_idx = shape.vararg;
        parts.max_stack_depth = 3;
        CodeRef code = CodeObject::make(std::move(parts));
        SCOPED_TRACE("nargs " + std::to_string(shape.nargs) + ", nlocals " + std::to_string(shape.nlocals) +
                     ", vararg " + std::to_string(shape.vararg));
        for (uint64_t given = 0; given <= shape.nlocals + 3; ++given) {
            const bool as_they_lie = shape.vararg < 0 && given == shape.nargs && given <= shape.nlocals;
            EXPECT_EQ(code->takes_as_they_lie(given), as_they_lie) << given;
        }
        for (uint64_t given : {uint64_t{UINT32_MAX}, uint64_t{UINT32_MAX} - 1}) {
            EXPECT_FALSE(code->takes_as_they_lie(given)) << given;
        }
        // With a verified depth of 3 the stack room is 4, so the shape with five locals needs 5 +
        // 4 = 9 words.
        EXPECT_EQ(code->frame_words(), shape.nlocals + code->stack_room());
    }
}

TEST(CodeObject, IsFreedWithItsLastReference) {
    uint64_t before = live_code_objects();
    CodeRef first = CodeObject::make(parts_with({ins(OpCode::Halt)}));
    EXPECT_EQ(live_code_objects(), before + 1);
    EXPECT_EQ(first.use_count(), 1u);
    {
        CodeRef second = first;
        CodeRef third = CodeRef::share(first.get());
        EXPECT_EQ(first.use_count(), 3u);
        EXPECT_EQ(second, third);
        // A move hands over the count of second, which ends up empty; the total stays 3, held by
        // first, third and moved.
        CodeRef moved = std::move(second);
        EXPECT_FALSE(second);
        EXPECT_EQ(first.use_count(), 3u);
    }
    EXPECT_EQ(first.use_count(), 1u);
    first = CodeRef();
    EXPECT_EQ(live_code_objects(), before);
}

TEST(CodeObject, ConstantsAndDefaultsGiveBackTheirCountsExactlyOnce) {
    const std::size_t bigints = morvel::values::live_bigint_blocks();
    const std::size_t complexes = morvel::values::live_complex_blocks();
    const std::size_t handles = morvel::values::object_table().live_slots();
    Value text = py_str("hello");
    Value big = morvel::values::value_from_i64(std::numeric_limits<int64_t>::max());
    Value imaginary = morvel::values::complex_new(0.0, 2.0);
    // Raises the count to 2: one goes to the constants and is given back by the code object, the
    // other keeps the handle valid for the checks after that object is gone.
    ASSERT_TRUE(morvel::values::value_clone(text).ok());  // the test keeps one count itself

    CodeObjectParts parts = parts_with({ins(OpCode::LoadConst, 0), ins(OpCode::Return)});
    parts.constants = {text, big, Value::small_int(1), Value::from_double(1.5)};
    parts.defaults = {imaginary};
    CodeRef code = CodeObject::make(std::move(parts));
    CodeRef shared = code;
    EXPECT_EQ(handle_count(text), 2u);
    code = CodeRef();
    EXPECT_EQ(handle_count(text), 2u);  // still held through `shared`
    shared = CodeRef();
    EXPECT_EQ(handle_count(text), 1u);
    EXPECT_EQ(morvel::values::live_bigint_blocks(), bigints);
    EXPECT_EQ(morvel::values::live_complex_blocks(), complexes);
    ASSERT_TRUE(morvel::values::value_drop(text).ok());
    EXPECT_EQ(morvel::values::object_table().live_slots(), handles);
}

// Parts own the words in their constants and defaults until make takes them, so destroying or
// overwriting unbuilt parts must return them too.
TEST(CodeObject, PartsThatAreNeverBuiltGiveBackTheirWords) {
    const std::size_t bigints = morvel::values::live_bigint_blocks();
    {
        CodeObjectParts abandoned;
        abandoned.constants = {morvel::values::value_from_i64(int64_t{1} << 50)};
        abandoned.defaults = {morvel::values::value_from_i64(-(int64_t{1} << 50))};
        EXPECT_EQ(morvel::values::live_bigint_blocks(), bigints + 2);
        CodeObjectParts replaced;
        replaced.constants = {morvel::values::value_from_i64(int64_t{1} << 51)};
        // Three blocks are live before this move; the one for 1 << 51 is freed and the other two
        // change owner, which leaves two.
        replaced = std::move(abandoned);  // the replaced parts' own word goes first
        EXPECT_EQ(morvel::values::live_bigint_blocks(), bigints + 2);
        // The source must be left empty, or its destructor would give the moved words back a
        // second time.
        EXPECT_TRUE(abandoned.constants.empty());
        EXPECT_EQ(replaced.constants.size(), 1u);
    }
    EXPECT_EQ(morvel::values::live_bigint_blocks(), bigints);
}

// A pattern owns one count of its literal, and copying a pattern copies its children with counts
// of their own. Moving does not: the literal passes through elements, the tuple and the parts into
// the code object, and the count is still 1.
TEST(CodeObject, PatternLiteralsAreOwnedByEachCopyOfTheirRecord) {
    Value text = py_str("literal");
    {
        std::vector<CompiledPattern> elements;
        elements.push_back(CompiledPattern::literal_of(text));
        elements.push_back(CompiledPattern::star(kDiscardSlot));
        CodeObjectParts parts = parts_with({ins(OpCode::Halt)});
        parts.patterns.push_back(CompiledPattern::tuple(std::move(elements)));
        CodeRef code = CodeObject::make(std::move(parts));
        EXPECT_EQ(handle_count(text), 1u);
        CompiledPattern copy = code->patterns()[0];  // the VM evaluates copies
        EXPECT_EQ(handle_count(text), 2u);
        EXPECT_EQ(copy.children[0].literal.get(), text);
        EXPECT_EQ(copy.children[1].slot, kDiscardSlot);
        // The count is 3 here, from the code object, the copy and this clone. At the end of the
        // block the first two go; without the clone the next check would look at a released
        // handle.
        ASSERT_TRUE(morvel::values::value_clone(text).ok());  // outlive the code object
    }
    EXPECT_EQ(handle_count(text), 1u);
    ASSERT_TRUE(morvel::values::value_drop(text).ok());
}

// A struct slot is released through the registry of the current thread context, so the context
// must be in force when the code object dies. The inner block makes the code object go first,
// while scope, context and registry are still alive.
TEST(CodeObject, StructConstantsGoBackToTheCurrentRegistry) {
    morvel::values::StructRegistry registry;
    uint32_t type = morvel::values::struct_registry_add_type(registry, morvel::values::StructType{"P", {}, 0});
    auto slot = morvel::values::struct_registry_alloc(registry, type, {});
    ASSERT_TRUE(slot.ok());
    morvel::values::VmThreadContext context;
    context.structs = &registry;
    morvel::values::VmContextScope scope(context);
    {
        CodeObjectParts parts = parts_with({ins(OpCode::Halt)});
        parts.constants = {Value::struct_slot(*slot)};
        CodeRef code = CodeObject::make(std::move(parts));
        EXPECT_EQ(morvel::values::struct_registry_live_count(registry), 1u);
    }
    EXPECT_EQ(morvel::values::struct_registry_live_count(registry), 0u);
}

// The flag can be set only through a CodeRef that is the sole holder; a refused call returns false
// and leaves the flag as it was, so other holders do not see it change.
TEST(CodeObject, PurityChangesOnlyWhileUnshared) {
    CodeRef code = CodeObject::make(parts_with({ins(OpCode::Return)}));
    EXPECT_TRUE(code.set_pure_if_unshared(true));
    EXPECT_TRUE(code->is_pure());
    {
        CodeRef held_by_function = code;
        EXPECT_FALSE(code.set_pure_if_unshared(false));
        EXPECT_TRUE(code->is_pure());
    }
    EXPECT_TRUE(code.set_pure_if_unshared(false));
    EXPECT_FALSE(code->is_pure());
    EXPECT_FALSE(CodeRef().set_pure_if_unshared(true));
}

// --- code_hash ---------------------------------------------------------------------------------

uint64_t fnv_bytes(uint64_t state, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) state = morvel::values::fnv1a_append(state, &b, 1);
    return state;
}

// Rebuilds the hash by hand to pin its byte layout: five bytes per instruction, then the content
// hash of the constant, then the names, with one running state threaded through all three.
TEST(CodeHash, HashesInstructionsThenConstantsThenNames) {
    CodeObjectParts parts = parts_with({ins(OpCode::LoadConst, 0x01020304), ins(OpCode::Halt)});
    parts.constants = {Value::small_int(1)};
    parts.names = {"xy", ""};
    CodeRef code = CodeObject::make(std::move(parts));

    // Each instruction adds its opcode byte and a four-byte argument, lowest byte first:
    // 0x01020304 enters as 04 03 02 01, and the argument 0 of Halt still takes four bytes.
    uint64_t expected = fnv_bytes(morvel::values::kFnv1aOffsetBasis, {39, 0x04, 0x03, 0x02, 0x01, 86, 0, 0, 0, 0});
    expected = *morvel::values::value_content_hash(Value::small_int(1), expected);
    // A zero byte ends each name, so "xy" and "" give x y 0 0, while the names "x" and "y" would
    // give x 0 y 0.
    expected = fnv_bytes(expected, {'x', 'y', 0, 0});
    EXPECT_EQ(code->code_hash(), expected);
}

// code_hash_computations is a running total, so only its growth counts: one for the first request,
// none for the second.
TEST(CodeHash, IsComputedOnceAndThenReused) {
    CodeRef code = CodeObject::make(parts_with({ins(OpCode::Halt)}));
    EXPECT_FALSE(code->has_code_hash());
    uint64_t computations = code_hash_computations();
    uint64_t first = code->code_hash();
    EXPECT_TRUE(code->has_code_hash());
    EXPECT_EQ(code_hash_computations(), computations + 1);
    EXPECT_EQ(code->code_hash(), first);
    EXPECT_EQ(code_hash_computations(), computations + 1);
}

// A code object whose only constant is `constant` (the code takes the caller's count).
CodeRef code_with_constant(Value constant, const char* name = "n") {
    CodeObjectParts parts = parts_with({ins(OpCode::LoadConst, 0), ins(OpCode::Return)});
    parts.constants = {constant};
    parts.names = {name};
    return CodeObject::make(std::move(parts));
}

TEST(CodeHash, EqualContentHashesEquallyWhateverTheHandlesAndBlocks) {
    struct Row {
        const char* what;
        Value (*make)();
    };
    const Row rows[] = {
        {"str", [] { return py_str("same text"); }},
        {"big integer", [] { return morvel::values::value_from_i64(int64_t{1} << 60); }},
        {"complex", [] { return morvel::values::complex_new(1.0, -2.0); }},
        {"tuple", [] { return py_eval("('a', 1, 2.5, None, b'x', (True,))"); }},
        {"frozenset", [] { return py_eval("frozenset(['p', 'q', 'r', 's'])"); }},
        {"dict", [] { return py_eval("{'k': [1, 2]}"); }},
        {"decimal", [] { return py_eval("__import__('decimal').Decimal('1.25')"); }},
        {"huge int", [] { return py_eval("(10 ** 5000, -3)"); }},
    };
    for (const Row& row : rows) {
        CodeRef a = code_with_constant(row.make());
        CodeRef b = code_with_constant(row.make());
        // If both calls of make gave the same word, equal hashes would prove nothing about
        // content, so the test stops here.
        ASSERT_NE(a->constants()[0], b->constants()[0]) << row.what << ": the two words must differ";
        EXPECT_EQ(a->code_hash(), b->code_hash()) << row.what;
    }
}

TEST(CodeHash, AnyChangeOfContentChangesTheHash) {
    uint64_t base = code_with_constant(py_str("a"))->code_hash();
    EXPECT_NE(code_with_constant(py_str("b"))->code_hash(), base);
    EXPECT_NE(code_with_constant(py_str("a"), "m")->code_hash(), base);
    EXPECT_NE(code_with_constant(py_eval("b'a'"))->code_hash(), base);
    EXPECT_NE(code_with_constant(py_eval("('a',)"))->code_hash(), base);
    EXPECT_NE(code_with_constant(py_eval("(1, 2)"))->code_hash(), code_with_constant(py_eval("(1, 3)"))->code_hash());
    // Python treats 1 and 1.0 as equal, but a program does not behave alike with them, so the kind
    // of number must enter the hash.
    EXPECT_NE(code_with_constant(Value::small_int(1))->code_hash(), code_with_constant(Value::from_double(1.0))->code_hash());

    // Same constant and name as base; only the argument of LoadConst differs. Index 1 has no
    // constant behind it, which does not matter here as the code is hashed and not run.
    CodeObjectParts other_arg = parts_with({ins(OpCode::LoadConst, 1), ins(OpCode::Return)});
    other_arg.constants = {py_str("a")};
    other_arg.names = {"n"};
    EXPECT_NE(CodeObject::make(std::move(other_arg))->code_hash(), base);
}

// Python objects standing for nested code objects in these tests.
constexpr const char* kCapsuleName = "compiler_test.code";

// Serves as the nested-code lookup: null tells the hasher that an object is not nested code. The
// validity check also covers objects that are no capsule at all, and sets no Python error.
const CodeObject* capsule_code(PyObject* object) {
    if (!PyCapsule_IsValid(object, kCapsuleName)) return nullptr;
    return static_cast<const CodeObject*>(PyCapsule_GetPointer(object, kCapsuleName));
}

// The capsule stores the bare pointer and has no destructor, so it holds no count: nested must
// stay alive for as long as the capsule may be hashed. The const_cast only fits the void*
// parameter; capsule_code reads the pointer back as const.
Value capsule_of(const CodeRef& nested) {
    PyObject* capsule = PyCapsule_New(const_cast<CodeObject*>(nested.get()), kCapsuleName, nullptr);
    auto handle = morvel::values::object_table_insert(capsule);
    EXPECT_TRUE(handle.ok());
    return Value::py_handle(*handle);
}

// inner_a and inner_a_again are two objects with equal content, so equal outer hashes show that
// the address of the nested code does not enter.
TEST(CodeHash, NestedCodeEntersByItsOwnHash) {
    // The lookup is global and hashes are computed on demand, so it has to be set before the first
    // code_hash call and cleared only once all three are taken.
    set_nested_code_lookup(&capsule_code);
    CodeRef inner_a = code_with_constant(Value::small_int(1));
    CodeRef inner_b = code_with_constant(Value::small_int(2));
    CodeRef inner_a_again = code_with_constant(Value::small_int(1));
    uint64_t outer_a = code_with_constant(capsule_of(inner_a))->code_hash();
    uint64_t outer_b = code_with_constant(capsule_of(inner_b))->code_hash();
    uint64_t outer_a_again = code_with_constant(capsule_of(inner_a_again))->code_hash();
    set_nested_code_lookup(nullptr);
    EXPECT_NE(outer_a, outer_b);
    EXPECT_EQ(outer_a, outer_a_again);
    EXPECT_TRUE(inner_a->has_code_hash());
}

}  // namespace
