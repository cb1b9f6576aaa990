// VMError: numbering, display and debug texts, catchability, and the mappings to and from
// exception records.
#include "runtime/vm_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using morvel::vm::VMError;
using morvel::vm::VMErrorKind;

// Pins what a VMError shows to its users against hand-written expectations, with no VM running.
// text_cases() pairs constructed errors with their kind, number, two texts and catchable flag, and
// the first test walks those rows. The later tests build their own inputs for escaping in the
// debug form, for the step from an error to an exception record, and for the step from a type name
// back to an error. They share no state, so they can run in any order.
struct TextCase {
    VMError error;
    VMErrorKind kind;
    // Written as a literal rather than taken from the enum, so that inserting or reordering an
    // enumerator fails the test. The rows run from 0 for StackUnderflow to 16 for Continue.
    int number;
    const char* display;
    // Holds the message as it was given: name_error("x") displays as a whole sentence, but its
    // debug form is NameError("x").
    const char* debug;
    bool catchable;
};

// NameError and RuntimeError have two rows each. A bare name is wrapped into a sentence while a
// message that already is that sentence is not wrapped again, and an internal fault shares number
// 5 with a plain runtime error, differing only by the prefix in its message.
std::vector<TextCase> text_cases() {
    using morvel::vm::VMError;
    return {
        {VMError::stack_underflow(), VMErrorKind::StackUnderflow, 0, "WeirdError: VM stack underflow", "StackUnderflow", false},
        {VMError::frame_overflow(), VMErrorKind::FrameOverflow, 1, "WeirdError: VM frame stack overflow", "FrameOverflow", false},
        {VMError::name_error("x"), VMErrorKind::NameError, 2, "NameError: name 'x' is not defined", "NameError(\"x\")", true},
        {VMError::name_error("name 'y' is not defined"), VMErrorKind::NameError, 2, "NameError: name 'y' is not defined",
         "NameError(\"name 'y' is not defined\")", true},
        {VMError::attribute_error("no a"), VMErrorKind::AttributeError, 3, "AttributeError: no a", "AttributeError(\"no a\")", true},
        {VMError::type_error("bad"), VMErrorKind::TypeError, 4, "TypeError: bad", "TypeError(\"bad\")", true},
        {VMError::runtime_error("plain"), VMErrorKind::RuntimeError, 5, "plain", "RuntimeError(\"plain\")", true},
        {VMError::internal_fault("the function table is full"), VMErrorKind::RuntimeError, 5,
         "WeirdError: the function table is full", "RuntimeError(\"WeirdError: the function table is full\")", true},
        {VMError::value_error("v"), VMErrorKind::ValueError, 6, "ValueError: v", "ValueError(\"v\")", true},
        {VMError::index_error("i"), VMErrorKind::IndexError, 7, "IndexError: i", "IndexError(\"i\")", true},
        {VMError::key_error("k"), VMErrorKind::KeyError, 8, "KeyError: k", "KeyError(\"k\")", true},
        {VMError::zero_division("by zero"), VMErrorKind::ZeroDivisionError, 9, "ZeroDivisionError: by zero",
         "ZeroDivisionError(\"by zero\")", true},
        {VMError::memory_limit("too big"), VMErrorKind::MemoryLimitExceeded, 10, "MemoryLimitExceeded: too big",
         "MemoryLimitExceeded(\"too big\")", true},
        {VMError::user_exception({"MyErr", "boom", {"MyErr", "Exception"}}), VMErrorKind::UserException, 11, "MyErr: boom",
         "UserException(ExceptionInfo { type_name: \"MyErr\", message: \"boom\", mro: [\"MyErr\", \"Exception\"] })", true},
        {VMError::interrupted(), VMErrorKind::Interrupted, 12, "KeyboardInterrupt", "Interrupted", false},
        {VMError::exit(-3), VMErrorKind::Exit, 13, "exit(-3)", "Exit(-3)", false},
        {VMError::return_value(morvel::values::Value::small_int(7)), VMErrorKind::Return, 14, "return signal", "Return(7)", false},
        {VMError::break_signal(), VMErrorKind::Break, 15, "break signal", "Break", false},
        {VMError::continue_signal(), VMErrorKind::Continue, 16, "continue signal", "Continue", false},
    };
}

TEST(VMErrorTest, every_variant_has_its_number_display_debug_and_catchability) {
    for (const TextCase& c : text_cases()) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(static_cast<int>(c.error.kind()), c.number);
        EXPECT_EQ(morvel::vm::vm_error_display(c.error), c.display);
        EXPECT_EQ(morvel::vm::vm_error_debug(c.error), c.debug);
        EXPECT_EQ(c.error.catchable(), c.catchable);
        // The same flag decides both answers: an error that cannot be caught must give no
        // exception record at all.
        EXPECT_EQ(morvel::vm::vm_error_to_exception(c.error).has_value(), c.catchable);
    }
}

TEST(VMErrorTest, debug_form_escapes_the_message) {
    EXPECT_EQ(morvel::vm::vm_error_debug(VMError::type_error("a\"b\\c\nd\x01")), "TypeError(\"a\\\"b\\\\c\\nd\\u{1}\")");
}

TEST(VMErrorTest, catchable_errors_become_records_with_their_kind_chain) {
    struct Case {
        VMError error;
        std::string type_name;
        std::vector<std::string> mro;
    };
    // Each chain starts with the record's own type name and ends in Exception. Index and key
    // errors pass through LookupError and zero division through ArithmeticError, so handlers for
    // those bases can match.
    std::vector<Case> cases = {
        {VMError::name_error("m"), "NameError", {"NameError", "Exception"}},
        {VMError::attribute_error("m"), "AttributeError", {"AttributeError", "Exception"}},
        {VMError::type_error("m"), "TypeError", {"TypeError", "Exception"}},
        {VMError::runtime_error("m"), "RuntimeError", {"RuntimeError", "Exception"}},
        {VMError::value_error("m"), "ValueError", {"ValueError", "Exception"}},
        {VMError::index_error("m"), "IndexError", {"IndexError", "LookupError", "Exception"}},
        {VMError::key_error("m"), "KeyError", {"KeyError", "LookupError", "Exception"}},
        {VMError::zero_division("m"), "ZeroDivisionError", {"ZeroDivisionError", "ArithmeticError", "Exception"}},
        {VMError::memory_limit("m"), "MemoryError", {"MemoryError", "Exception"}},
    };
    for (const Case& c : cases) {
        auto info = morvel::vm::vm_error_to_exception(c.error);
        // Stops the test here, because the checks below dereference the optional.
        ASSERT_TRUE(info.has_value()) << c.type_name;
        EXPECT_EQ(info->type_name, c.type_name);
        // The record carries the bare message, even for a NameError, whose display text would wrap
        // it.
        EXPECT_EQ(info->message, "m");
        EXPECT_EQ(info->mro, c.mro);
    }
    // A user exception supplies its own name and chain, which must come through unchanged instead
    // of being derived from the kind.
    auto user = morvel::vm::vm_error_to_exception(VMError::user_exception({"Mine", "why", {"Mine", "Base", "Exception"}}));
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->type_name, "Mine");
    EXPECT_EQ(user->message, "why");
    EXPECT_EQ(user->mro, (std::vector<std::string>{"Mine", "Base", "Exception"}));
}

TEST(VMErrorTest, type_names_map_to_variants_carrying_the_message) {
    struct Case {
        const char* name;
        VMErrorKind kind;
    };
    // Matching is exact and case-sensitive. Names without a variant of their own, such as
    // LookupError, Custom or the lower-case keyerror, fall back to RuntimeError.
    const Case cases[] = {
        {"KeyError", VMErrorKind::KeyError},
        {"TypeError", VMErrorKind::TypeError},
        {"NameError", VMErrorKind::NameError},
        {"ValueError", VMErrorKind::ValueError},
        {"IndexError", VMErrorKind::IndexError},
        {"AttributeError", VMErrorKind::AttributeError},
        {"ZeroDivisionError", VMErrorKind::ZeroDivisionError},
        {"MemoryError", VMErrorKind::MemoryLimitExceeded},
        {"RuntimeError", VMErrorKind::RuntimeError},
        {"LookupError", VMErrorKind::RuntimeError},
        {"Custom", VMErrorKind::RuntimeError},
        {"keyerror", VMErrorKind::RuntimeError},
    };
    for (const Case& c : cases) {
        VMError e = morvel::vm::vm_error_from_type_name(c.name, "msg");
        EXPECT_EQ(e.kind(), c.kind) << c.name;
        // The message stays bare in the fallback too, so the name "Custom" is not added to it.
        EXPECT_EQ(e.message(), "msg") << c.name;
    }
}

}  // namespace
