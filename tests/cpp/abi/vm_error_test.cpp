/*
 * Fixes the number, name and display text of the VMError variants, each made by its own factory
 * function. The table test compares whole strings, since the texts follow no single pattern: some
 * carry a type prefix, some show the bare message and some are fixed. The second test reads the
 * payload accessors and feeds in text that a formatter could mistake for placeholders.
 */
#include <gtest/gtest.h>

#include <string>

#include "abi/vm_error.h"

namespace {

using morvel_vm::VMError;
using morvel_vm::VMErrorKind;

struct DisplayCase {
    VMError error;
    int number;
    const char* name;
    std::string display;
};

TEST(PluginVMError, EveryVariantHasItsNumberAndDisplayText) {
    // Number 5 stands twice: runtime_error shows its text bare, while internal_fault puts the
    // WeirdError prefix before it, so the kind alone does not separate them. The smallest int is
    // written as -2147483647 - 1 because 2147483648 does not fit an int before the minus sign
    // applies.
    const DisplayCase cases[] = {
        {VMError::stack_underflow(), 0, "StackUnderflow", "WeirdError: VM stack underflow"},
        {VMError::frame_overflow(), 1, "FrameOverflow", "WeirdError: VM frame stack overflow"},
        {VMError::name_error("foo"), 2, "NameError", "name 'foo' is not defined"},
        {VMError::attribute_error("no x"), 3, "AttributeError", "AttributeError: no x"},
        {VMError::type_error("unhashable type: 'list'"), 4, "TypeError",
         "TypeError: unhashable type: 'list'"},
        {VMError::runtime_error("plugin error (code 1)"), 5, "RuntimeError", "plugin error (code 1)"},
        {VMError::internal_fault("already borrowed"), 5, "RuntimeError", "WeirdError: already borrowed"},
        {VMError::message_error("plain"), 6, "MessageError", "plain"},
        {VMError::value_error("bad"), 7, "ValueError", "ValueError: bad"},
        {VMError::index_error("out of range"), 8, "IndexError", "IndexError: out of range"},
        {VMError::key_error("'k'"), 9, "KeyError", "KeyError: 'k'"},
        {VMError::other_message_error("also plain"), 10, "OtherMessageError", "also plain"},
        {VMError::raised_exception("MyError", "it broke"), 11, "RaisedException", "MyError: it broke"},
        {VMError::keyboard_interrupt(), 12, "KeyboardInterrupt", "KeyboardInterrupt"},
        {VMError::exit(3), 13, "Exit", "exit(3)"},
        {VMError::exit(-2147483647 - 1), 13, "Exit", "exit(-2147483648)"},
        {VMError::return_signal(), 14, "ReturnSignal", "return signal"},
        {VMError::break_signal(), 15, "BreakSignal", "break signal"},
        {VMError::continue_signal(), 16, "ContinueSignal", "continue signal"},
        {VMError::hof_builtin_signal(), 17, "HofBuiltinSignal", "HOF builtin signal"},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(c.error.kind()), c.number);
        EXPECT_EQ(vm_error_kind_name(c.error.kind()), c.name);
        EXPECT_EQ(c.error.display(), c.display);
    }
}

TEST(PluginVMError, PayloadsAreKeptApart) {
    VMError raised = VMError::raised_exception("E", "m");
    EXPECT_EQ(raised.type_name(), "E");
    EXPECT_EQ(raised.message(), "m");
    EXPECT_EQ(VMError::exit(7).exit_code(), 7);
    EXPECT_EQ(VMError::name_error("n").message(), "n");
    // Braces in a payload are text, not placeholders.
    EXPECT_EQ(VMError::runtime_error("a {} b").display(), "a {} b");
    // Both payloads are brace pairs, so text put in for one must not be scanned again and filled
    // with the other.
    EXPECT_EQ(VMError::raised_exception("{}", "{}").display(), "{}: {}");
    EXPECT_EQ(VMError::name_error("").display(), "name '' is not defined");
}

}  // namespace
