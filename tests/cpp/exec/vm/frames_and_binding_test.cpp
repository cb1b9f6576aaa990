// Frames, the frame pool, entering and leaving frames, and argument binding.
#include "vm_test_support.h"

#include "exec/vm/bind_arguments.h"
#include "exec/vm/dispatch.h"
#include "exec/vm/exception_unwind.h"
#include "exec/vm/frame.h"
#include "values/value_ops.h"

namespace vm_test {
namespace {

using morvel::vm::bind_arguments;
using morvel::vm::FramePool;
using morvel::vm::FramePtr;
using morvel::vm::KeywordArgument;
using morvel::vm::VM;

// Follows a VM frame through its life: made fresh or taken from the pool, filled by argument
// binding, entered and left through the VM, then given back. Frames move as owning FramePtr
// values. Entering parks the caller in vm.frames and makes the callee current, and returning
// reverses that and pushes the result on the caller's stack. Releasing a frame gives back the
// counts held by its stack and locals and puts it in the pool for reuse. The binding tests read
// the locals straight out of a frame, so they release those counts themselves.
class FramesTest : public CountedTest {};

TEST_F(FramesTest, a_new_frame_has_unbound_locals_and_room_on_its_stack) {
    Assembler none;
    FramePtr empty = morvel::vm::frame_new(none.build());
    EXPECT_TRUE(empty->locals.empty());
    EXPECT_GE(empty->stack.capacity(), morvel::vm::kInitialStackRoom);
    Assembler three;
    three.extra_locals(3);
    FramePtr frame = morvel::vm::frame_new(three.build());
    ASSERT_EQ(frame->locals.size(), 3u);
    // Unbound, not a stored None: capture and default binding skip only those.
    for (Value v : frame->locals) EXPECT_TRUE(v.is_nil() && v.is_unbound());
    EXPECT_EQ(frame->ip, 0u);
    EXPECT_FALSE(frame->pending_unwind.has_value());
}

// Dirties a one-local frame in many of its fields, releases it and takes it again for code with
// five locals. The reused frame must therefore be emptied, resized and pointed at the new code,
// not merely handed back.
TEST_F(FramesTest, the_pool_reuses_the_last_frame_and_keeps_at_most_its_limit) {
    VM vm;
    Assembler small;
    small.extra_locals(1);
    CodeRef small_code = small.build();
    Assembler wide;
    wide.extra_locals(5);
    CodeRef wide_code = wide.build();

    FramePtr frame = morvel::vm::frame_from_pool(vm.frame_pool, small_code);
    frame->stack.push(big(1));
    frame->locals[0] = big(2);
    frame->handler_stack.push_back({3, 0, 0, true});
    frame->exception_stack.push_back({{"E", "m", {"E", "Exception"}}, nullptr});
    frame->pending_unwind = VMError::break_signal();
    frame->discard_result = true;
    frame->ip = 4;
    // Read before the move, since the FramePtr is null afterwards. The raw pointer serves only to
    // compare identity with the next frame taken.
    morvel::vm::Frame* address = frame.get();
    morvel::vm::frame_release(vm.frame_pool, std::move(frame), vm.structs());
    ASSERT_EQ(vm.frame_pool.frames.size(), 1u);

    FramePtr again = morvel::vm::frame_from_pool(vm.frame_pool, wide_code);
    EXPECT_EQ(again.get(), address) << "the released frame is reused";
    ASSERT_EQ(again->locals.size(), 5u);
    for (Value v : again->locals) EXPECT_TRUE(v.is_unbound());
    EXPECT_TRUE(again->stack.empty());
    EXPECT_TRUE(again->handler_stack.empty());
    EXPECT_TRUE(again->exception_stack.empty());
    EXPECT_FALSE(again->pending_unwind.has_value());
    EXPECT_FALSE(again->discard_result);
    EXPECT_EQ(again->ip, 0u);
    EXPECT_EQ(again->code.get(), wide_code.get());
    morvel::vm::frame_release(vm.frame_pool, std::move(again), vm.structs());

    std::vector<FramePtr> many;
    // All 65 frames are held at once. Taking and releasing them one by one would cycle a single
    // frame through the pool and never reach its limit of 64.
    for (int k = 0; k < 65; ++k) many.push_back(morvel::vm::frame_from_pool(vm.frame_pool, small_code));
    for (FramePtr& f : many) morvel::vm::frame_release(vm.frame_pool, std::move(f), vm.structs());
    EXPECT_EQ(vm.frame_pool.frames.size(), 64u) << "the 65th released frame is freed";
}

// A frame marked for the full return (it held a rarer record) comes back from the pool unmarked,
// whichever road its release took: a reused frame left marked would never take the plain return.
TEST_F(FramesTest, a_released_frame_comes_back_from_the_pool_without_the_full_return_mark) {
    struct Case {
        const char* what;
        void (*give)(morvel::vm::Frame&);
    };
    // Each entry leaves one kind of record on the frame. The last leaves none, so a release that
    // cleared the mark only on finding a record to give back would fail there.
    const Case cases[] = {
        {"a result to discard", [](morvel::vm::Frame& f) { f.discard_result = true; }},
        {"a negated result", [](morvel::vm::Frame& f) { f.negate_result = true; }},
        {"a caught exception",
         [](morvel::vm::Frame& f) { f.exception_stack.push_back({{"E", "m", {"E", "Exception"}}, nullptr}); }},
        {"a pending unwind", [](morvel::vm::Frame& f) { f.pending_unwind = VMError::break_signal(); }},
        {"pattern bindings", [](morvel::vm::Frame& f) { f.match_bindings.emplace(); }},
        {"nothing else", [](morvel::vm::Frame&) {}},
    };
    Assembler small;
    small.extra_locals(1);
    CodeRef small_code = small.build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new VM for each case starts with an empty pool, so the frame taken after the release
        // can only be the one just marked, as the address check confirms.
        VM vm;
        FramePtr frame = morvel::vm::frame_from_pool(vm.frame_pool, small_code);
        // Set by hand because the records are written straight into the frame here, without the
        // handler search that would set the mark itself.
        frame->marks.needs_full_return = true;
        c.give(*frame);
        morvel::vm::Frame* address = frame.get();
        morvel::vm::frame_release(vm.frame_pool, std::move(frame), vm.structs());
        FramePtr again = morvel::vm::frame_from_pool(vm.frame_pool, small_code);
        ASSERT_EQ(again.get(), address);
        EXPECT_FALSE(again->marks.needs_full_return);
        EXPECT_FALSE(again->discard_result);
        EXPECT_FALSE(again->negate_result);
        EXPECT_TRUE(again->exception_stack.empty());
        EXPECT_FALSE(again->pending_unwind.has_value());
        EXPECT_FALSE(again->match_bindings.has_value());
        morvel::vm::frame_release(vm.frame_pool, std::move(again), vm.structs());
    }
}

TEST_F(FramesTest, releasing_a_frame_frees_the_last_reference_to_a_struct_but_keeps_shared_handles) {
    VM vm;
    morvel::values::StructRegistry& registry = vm.structs();
    uint32_t type = morvel::values::struct_registry_add_type(registry, morvel::values::StructType("P", {"v"}));
    // The only reference to this struct moves into the frame's stack below. The test keeps none,
    // so releasing the frame must bring the live count to 0.
    auto slot = morvel::values::struct_registry_alloc(registry, type, {big(3)});
    ASSERT_TRUE(slot.ok());
    Value text = py_text("kept");
    ASSERT_TRUE(morvel::values::value_clone(text).ok());  // one count for the frame, one for us
    Assembler code;
    FramePtr frame = morvel::vm::frame_new(code.build());
    frame->stack.push(Value::struct_slot(*slot));
    frame->stack.push(text);
    morvel::vm::frame_release(vm.frame_pool, std::move(frame), registry);
    EXPECT_EQ(morvel::values::struct_registry_live_count(registry), 0u);
    // The count goes from 1 at creation to 2 after the clone, and back to 1 when the frame gives
    // up its share. The text must stay readable until the test's own release.
    EXPECT_EQ(morvel::values::object_table().count(text.index()), 1u);
    EXPECT_EQ(text_of(text), "kept");
    release(vm, text);
}

// With a limit of 10, ten entries succeed and leave ten callers in vm.frames plus the current
// frame on top. The eleventh entry is refused and must leave vm.frames at 10, so the run can still
// unwind from a consistent state.
TEST_F(FramesTest, entering_frames_past_the_depth_limit_fails_with_frame_overflow) {
    VM vm;
    vm.frame_depth_limit = 10;
    Assembler code("f");
    CodeRef f = code.build();
    FramePtr current = morvel::vm::frame_new(f);
    for (int depth = 0; depth < 10; ++depth) {
        ASSERT_TRUE(morvel::vm::vm_enter_frame(vm, current, morvel::vm::frame_from_pool(vm.frame_pool, f)).ok());
    }
    EXPECT_EQ(vm.frames.size(), 10u);
    auto overflow = morvel::vm::vm_enter_frame(vm, current, morvel::vm::frame_from_pool(vm.frame_pool, f));
    ASSERT_FALSE(overflow.ok());
    EXPECT_EQ(overflow.error().kind(), VMErrorKind::FrameOverflow);
    EXPECT_EQ(morvel::vm::vm_error_display(overflow.error()), "WeirdError: VM frame stack overflow");
    EXPECT_EQ(vm.frames.size(), 10u);

    // FrameOverflow is uncatchable: an except handler of the caller does not see it.
    TestHost host;
    // The last field tells a finally handler (true) from an except handler (false). The search
    // discards this one as it passes, so the handler stack ends up empty although nothing was
    // caught.
    vm.frames.back()->handler_stack.push_back({0, 0, 0, false});
    VMError error = overflow.error();
    EXPECT_FALSE(morvel::vm::find_exception_handler(vm, *vm.frames.back(), error));
    EXPECT_TRUE(vm.frames.back()->handler_stack.empty()) << "the except handler was passed";

    // Leaving frames hands results down: each level returns to the one below.
    ASSERT_TRUE(morvel::vm::vm_return_to_caller(vm, current, big(1)).ok());
    EXPECT_EQ(vm.frames.size(), 9u);
    ASSERT_EQ(current->stack.size(), 1u);
    EXPECT_TRUE(is_big(current->stack[0], 1));
    // The returned big value still sits on this frame's stack, and releasing the frame gives its
    // count back.
    morvel::vm::frame_release(vm.frame_pool, std::move(current), vm.structs());
}

// Taking a handler leaves a caught exception or a pending unwind on the frame: it is marked for
// the full return, which gives those records back.
TEST_F(FramesTest, taking_a_handler_marks_the_frame_for_the_full_return) {
    struct Case {
        const char* what;
        bool is_finally;
        VMError error;
    };
    // A return travels as a VMError too, so a finally handler takes it the same way as an error.
    // That is why the third case also expects the mark.
    const Case cases[] = {
        {"an except handler taking an error", false, VMError::runtime_error("boom")},
        {"a finally handler taking an error", true, VMError::runtime_error("boom")},
        {"a finally handler taking a return", true, VMError::return_value(Value::small_int(3))},
    };
    Assembler code("f");
    CodeRef f = code.build();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VM vm;
        FramePtr frame = morvel::vm::frame_from_pool(vm.frame_pool, f);
        // Rules out a mark that was there from the start, so the check after the search proves
        // that taking the handler set it.
        ASSERT_FALSE(frame->marks.needs_full_return);
        frame->handler_stack.push_back({0, 0, 0, c.is_finally});
        VMError error = c.error;
        ASSERT_TRUE(morvel::vm::find_exception_handler(vm, *frame, error));
        EXPECT_TRUE(frame->marks.needs_full_return);
        morvel::vm::frame_release(vm.frame_pool, std::move(frame), vm.structs());
    }
}

class BindingTest : public CountedTest {
protected:
    // Binds into a fresh frame of `code` and returns its locals (counts released by the caller).
    std::vector<Value> bind(VM& vm, const CodeRef& code, std::vector<Value> args, std::vector<KeywordArgument> kwargs = {}) {
        FramePtr frame = morvel::vm::frame_new(code);
        auto bound = bind_arguments(*frame, args, kwargs, vm.structs());
        // Has to be an EXPECT, because a fatal ASSERT cannot be used in a function that returns a
        // value. The message is built only on failure, so error() is not called on a successful
        // result.
        EXPECT_TRUE(bound.ok()) << morvel::vm::vm_error_display(bound.error());
        std::vector<Value> locals = frame->locals;
        // The words were copied without adding counts. Clearing the frame's locals leaves the
        // returned vector as their one holder, so the caller's drop releases each count exactly
        // once.
        frame->locals.clear();
        return locals;
    }
    void drop(VM& vm, const std::vector<Value>& words) {
        for (Value v : words) release(vm, v);
    }
};

// Parameters are declared first and so take slots 0 to params.size() - 1, with the other locals
// after them. vararg is the slot index of the list parameter, and -1 means there is none.
CodeRef function_of(std::vector<std::string> params, std::vector<std::string> others, std::initializer_list<Value> defaults = {},
                    int32_t vararg = -1) {
    Assembler code("f");
    for (const std::string& p : params) code.local(p);
    for (const std::string& o : others) code.local(o);
    code.params(params.size()).defaults(defaults).vararg(vararg);
    return code.build();
}

TEST_F(BindingTest, positional_arguments_fill_parameters_and_surplus_ones_are_dropped) {
    VM vm;
    CodeRef f = function_of({"a", "b"}, {});
    // Three values for two slots: the third has nowhere to go, and binding must release it, since
    // the test gets back only the two locals.
    std::vector<Value> locals = bind(vm, f, {big(1), big(2), big(3)});
    ASSERT_EQ(locals.size(), 2u);
    EXPECT_TRUE(is_big(locals[0], 1));
    EXPECT_TRUE(is_big(locals[1], 2));
    drop(vm, locals);
    // No locals, no arguments: nothing happens.
    EXPECT_TRUE(bind(vm, function_of({}, {}), {}).empty());
}

TEST_F(BindingTest, defaults_fill_the_last_parameters_left_unset) {
    VM vm;
    // Defaults line up with the end of the parameter list: with three parameters and two defaults,
    // a has none, b gets 10 and c gets 20. They fill only slots still unset after positional and
    // keyword arguments, so c=5 survives while b still becomes 10.
    CodeRef f = function_of({"a", "b", "c"}, {}, {Value::small_int(10), Value::small_int(20)});
    struct Case {
        const char* what;
        std::vector<Value> args;
        std::vector<KeywordArgument> kwargs;
        std::vector<Value> expected;
    };
    const Case cases[] = {
        {"one argument", {Value::small_int(1)}, {}, {Value::small_int(1), Value::small_int(10), Value::small_int(20)}},
        {"keyword c", {Value::small_int(1)}, {{"c", Value::small_int(5)}},
         {Value::small_int(1), Value::small_int(10), Value::small_int(5)}},
        {"explicit nil is a value", {Value::small_int(1), Value::nil()}, {},
         {Value::small_int(1), Value::nil(), Value::small_int(20)}},
        {"keyword nil is a value", {Value::small_int(1)}, {{"c", Value::nil()}},
         {Value::small_int(1), Value::small_int(10), Value::nil()}},
        {"an unbound word takes the default", {Value::small_int(1), Value::unbound()}, {},
         {Value::small_int(1), Value::small_int(10), Value::small_int(20)}},
        {"INVALID takes the default", {Value::small_int(1), Value::small_int(2), Value::canary()}, {},
         {Value::small_int(1), Value::small_int(2), Value::small_int(20)}},
        {"all given", {Value::small_int(1), Value::small_int(2), Value::small_int(3)}, {},
         {Value::small_int(1), Value::small_int(2), Value::small_int(3)}},
    };
    for (const Case& c : cases) {
        // Nothing is dropped here: the table holds only small ints, nil and marker words, which
        // carry no counts and compare directly.
        EXPECT_EQ(bind(vm, f, c.args, c.kwargs), c.expected) << c.what;
    }
    // From Python a None means "not given", positionally and by keyword.
    const std::vector<Value> defaulted = {Value::small_int(1), Value::small_int(10), Value::small_int(20)};
    const Case from_python[] = {
        {"positional None from Python", {Value::small_int(1), Value::nil()}, {}, defaulted},
        {"keyword None from Python", {Value::small_int(1)}, {{"b", Value::nil()}}, defaulted},
        {"positional None from Python, no keywords either", {Value::small_int(1), Value::nil(), Value::nil()}, {}, defaulted},
    };
    for (const Case& c : from_python) {
        FramePtr frame = morvel::vm::frame_new(f);
        // Calls the binder directly because the bind helper does not pass the origin of the
        // arguments. With Python as the origin, nil counts as unset and gives way to the default,
        // whereas the table above keeps it as a value.
        auto bound = bind_arguments(*frame, c.args, c.kwargs, vm.structs(), morvel::vm::ArgumentsFrom::Python);
        ASSERT_TRUE(bound.ok()) << c.what;
        EXPECT_EQ(std::vector<Value>(frame->locals), c.expected) << c.what;
        frame->locals.clear();
    }
    // More defaults than parameters: the first ones go to the parameters.
    CodeRef g = function_of({"x"}, {}, {Value::small_int(7), Value::small_int(8)});
    // Lining up with the end would start at 1 - 2 = -1, before the first slot. Instead x gets 7
    // and the 8 goes unused.
    EXPECT_EQ(bind(vm, g, {}), (std::vector<Value>{Value::small_int(7)}));
}

TEST_F(BindingTest, keywords_set_any_named_local_and_unknown_ones_are_ignored) {
    VM vm;
    CodeRef f = function_of({"a", "b"}, {"inner"});
    // Two values end up in no local: the positional 2 that b=3 replaces, and the 5 for the unknown
    // name. Binding has to release both, as the test never sees them again.
    std::vector<Value> locals = bind(vm, f, {big(1), big(2)},
                                     {{"b", big(3)}, {"inner", big(4)}, {"nowhere", big(5)}});
    ASSERT_EQ(locals.size(), 3u);
    EXPECT_TRUE(is_big(locals[0], 1));
    EXPECT_TRUE(is_big(locals[1], 3)) << "a keyword overwrites the positional value";
    EXPECT_TRUE(is_big(locals[2], 4)) << "a local that is not a parameter can be set";
    drop(vm, locals);
}

TEST_F(BindingTest, surplus_arguments_go_to_the_vararg_list) {
    VM vm;
    // Slot 1 collects the surplus, so the single default lines up with the one slot before it and
    // goes to first. Counting rest as an ordinary parameter would give the 9 to rest instead.
    CodeRef f = function_of({"first", "rest"}, {"after"}, {Value::small_int(9)}, 1);
    std::vector<Value> three = bind(vm, f, {Value::small_int(1), Value::small_int(2), py_text("three")});
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0], Value::small_int(1));
    EXPECT_EQ(text_of(three[1]), "[2, 'three']");
    // is_nil also holds for an unbound word, so this accepts a slot that was never set.
    EXPECT_TRUE(three[2].is_nil()) << "a slot after *args takes no default";
    drop(vm, three);
    // The only argument fills first, leaving no surplus. The vararg slot must still receive an
    // empty list instead of staying unbound.
    std::vector<Value> one = bind(vm, f, {Value::small_int(1)});
    EXPECT_EQ(text_of(one[1]), "[]");
    drop(vm, one);
    std::vector<Value> none = bind(vm, f, {});
    EXPECT_EQ(none[0], Value::small_int(9)) << "slots before *args take defaults";
    drop(vm, none);
}

TEST_F(BindingTest, a_vararg_value_without_a_python_form_is_an_error_not_nil) {
    WithoutModuleForms no_forms;
    VM vm;
    CodeRef f = function_of({"rest"}, {}, {}, 0);
    FramePtr frame = morvel::vm::frame_new(f);
    // Surplus values are collected in a Python list, so each needs a Python form. This function
    // value has none while no_forms is in scope, and binding must report that instead of storing
    // nil in its place.
    std::vector<Value> args = {Value::function(3)};
    auto bound = bind_arguments(*frame, args, {}, vm.structs());
    ASSERT_FALSE(bound.ok());
    EXPECT_EQ(bound.error().kind(), VMErrorKind::RuntimeError);
    // A failed binding still leaves a frame that can be released in the usual way.
    morvel::vm::frame_release(vm.frame_pool, std::move(frame), vm.structs());
}

TEST_F(BindingTest, the_first_frame_of_a_run_binds_the_arguments) {
    VM vm;
    TestHost host;
    Assembler code("f");
    code.local("a");
    code.local("b");
    code.params(2).defaults({big(20)});
    code.load_local("b").op(OpCode::Halt);
    // One argument is passed for two parameters, so the 20 read from b can only come from default
    // binding inside run. The count on the result belongs to the test, which releases it below.
    auto result = run(vm, host, code.build(), {big(1)});
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(is_big(*result, 20));
    release(vm, *result);
}

}  // namespace
}  // namespace vm_test
