/*
 * Fixes the outward form of plugin errors: the number and name of each kind, and the text shown
 * for it. One test runs a table through the factory functions and compares kind, kind name and
 * display text; the other checks that payloads can be read back separately and go into the text
 * unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "abi/plugin_error.h"

namespace {

using morvel::abi::PluginError;
using morvel::abi::PluginErrorKind;

struct DisplayCase {
    PluginError error;
    int number;
    const char* name;
    std::string display;
};

// The numbers are written out as literals, so inserting or reordering kinds fails here instead of
// silently changing their values. Two pairs of rows share a number: runtime_error and
// internal_fault are both kind 5 and differ only in the text, where the latter gains a prefix, and
// the two exits are both 13. The smallest int is written as -2147483647 - 1 because 2147483648
// does not fit an int.
TEST(PluginError, EveryVariantHasItsNumberAndDisplayText) {
    const DisplayCase cases[] = {
        {PluginError::stack_underflow(), 0, "StackUnderflow", "WeirdError: VM stack underflow"},
        {PluginError::frame_overflow(), 1, "FrameOverflow", "WeirdError: VM frame stack overflow"},
        {PluginError::name_error("foo"), 2, "NameError", "name 'foo' is not defined"},
        {PluginError::attribute_error("no x"), 3, "AttributeError", "AttributeError: no x"},
        {PluginError::type_error("unhashable type: 'list'"), 4, "TypeError",
         "TypeError: unhashable type: 'list'"},
        {PluginError::runtime_error("plugin error (code 1)"), 5, "RuntimeError", "plugin error (code 1)"},
        {PluginError::internal_fault("already borrowed"), 5, "RuntimeError", "WeirdError: already borrowed"},
        {PluginError::message_error("plain"), 6, "MessageError", "plain"},
        {PluginError::value_error("bad"), 7, "ValueError", "ValueError: bad"},
        {PluginError::index_error("out of range"), 8, "IndexError", "IndexError: out of range"},
        {PluginError::key_error("'k'"), 9, "KeyError", "KeyError: 'k'"},
        {PluginError::other_message_error("also plain"), 10, "OtherMessageError", "also plain"},
        {PluginError::raised_exception("MyError", "it broke"), 11, "RaisedException", "MyError: it broke"},
        {PluginError::keyboard_interrupt(), 12, "KeyboardInterrupt", "KeyboardInterrupt"},
        {PluginError::exit(3), 13, "Exit", "exit(3)"},
        {PluginError::exit(-2147483647 - 1), 13, "Exit", "exit(-2147483648)"},
        {PluginError::return_signal(), 14, "ReturnSignal", "return signal"},
        {PluginError::break_signal(), 15, "BreakSignal", "break signal"},
        {PluginError::continue_signal(), 16, "ContinueSignal", "continue signal"},
        {PluginError::hof_builtin_signal(), 17, "HofBuiltinSignal", "HOF builtin signal"},
    };
    for (const DisplayCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(c.error.kind()), c.number);
        EXPECT_EQ(plugin_error_kind_name(c.error.kind()), c.name);
        EXPECT_EQ(c.error.display(), c.display);
    }
}

TEST(PluginError, PayloadsAreKeptApart) {
    // Type name and message are stored apart and are joined with ": " only for display.
    PluginError raised = PluginError::raised_exception("E", "m");
    EXPECT_EQ(raised.type_name(), "E");
    EXPECT_EQ(raised.message(), "m");
    EXPECT_EQ(PluginError::exit(7).exit_code(), 7);
    EXPECT_EQ(PluginError::name_error("n").message(), "n");
    // Braces in a payload are text, not placeholders.
    EXPECT_EQ(PluginError::runtime_error("a {} b").display(), "a {} b");
    // Both payloads look like placeholders, so text that was formatted a second time would not
    // come out as "{}: {}".
    EXPECT_EQ(PluginError::raised_exception("{}", "{}").display(), "{}: {}");
    // An empty name keeps its quotes, so the message still shows where the name belongs.
    EXPECT_EQ(PluginError::name_error("").display(), "name '' is not defined");
}

}  // namespace
