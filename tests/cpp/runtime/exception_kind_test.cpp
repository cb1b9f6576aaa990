/*
 * Pins down how exception names, kind numbers and ancestor chains map to each other, and how the
 * info built from them prints. One table drives the builtin checks: a name is looked up to a kind,
 * and the kind must lead back to the same name and chain. Info built from the kind and info built
 * from the name must then agree. The remaining tests cover names outside the table and the
 * escaping in the debug text.
 */
#include "runtime/exception_info.h"
#include "runtime/exception_kind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using morvel::exceptions::ExceptionInfo;
using morvel::exceptions::ExceptionKind;
using morvel::exceptions::exception_kind_from_name;
using morvel::exceptions::exception_kind_name;
using morvel::exceptions::exception_mro;
using morvel::exceptions::make_exception_info;
using morvel::exceptions::make_exception_info_by_name;
using Chain = std::vector<std::string>;

struct KindCase {
    int number;
    const char* name;
    Chain chain;
};

// Each chain starts with the type itself and ends in Exception. The parents ArithmeticError and
// LookupError are kinds of their own, numbered after their children, so a number says nothing
// about ancestry.
const KindCase kKindTable[] = {
    {0, "Exception", {"Exception"}},
    {1, "TypeError", {"TypeError", "Exception"}},
    {2, "ValueError", {"ValueError", "Exception"}},
    {3, "NameError", {"NameError", "Exception"}},
    {4, "IndexError", {"IndexError", "LookupError", "Exception"}},
    {5, "KeyError", {"KeyError", "LookupError", "Exception"}},
    {6, "AttributeError", {"AttributeError", "Exception"}},
    {7, "ZeroDivisionError", {"ZeroDivisionError", "ArithmeticError", "Exception"}},
    {8, "RuntimeError", {"RuntimeError", "Exception"}},
    {9, "MemoryError", {"MemoryError", "Exception"}},
    {10, "ArithmeticError", {"ArithmeticError", "Exception"}},
    {11, "LookupError", {"LookupError", "Exception"}},
};

TEST(ExceptionKinds, EveryBuiltinKindHasItsNumberNameAndChain) {
    for (const KindCase& c : kKindTable) {
        SCOPED_TRACE(c.name);
        ExceptionKind kind = exception_kind_from_name(c.name);
        EXPECT_EQ(static_cast<int>(kind), c.number);
        EXPECT_EQ(exception_kind_name(kind), c.name);
        EXPECT_EQ(exception_mro(kind), c.chain);

        ExceptionInfo info = make_exception_info(kind, "boom");
        EXPECT_EQ(info.type_name, c.name);
        EXPECT_EQ(info.message, "boom");
        EXPECT_EQ(info.mro, c.chain);

        // The name route must find the builtin's full chain: KeyError keeps LookupError in the
        // middle, which the two-element chain of a user type would lose.
        ExceptionInfo by_name = make_exception_info_by_name(c.name, "bang");
        EXPECT_EQ(by_name.type_name, c.name);
        EXPECT_EQ(by_name.message, "bang");
        EXPECT_EQ(by_name.mro, c.chain);
    }
}

TEST(ExceptionKinds, LookupIsExactAndCaseSensitive) {
    EXPECT_EQ(exception_kind_from_name("KeyError"), ExceptionKind::KeyError);
    EXPECT_EQ(static_cast<int>(exception_kind_from_name("KeyError")), 5);
    // Near misses of builtin names: other case, a space on either side, a bare prefix and the
    // empty string. None is trimmed, folded or completed.
    const char* not_builtin[] = {"keyerror", "KEYERROR", "Exception ", " Exception", "",
                                 "MyError", "BaseException", "OSError", "KeyErr"};
    for (const char* name : not_builtin) {
        SCOPED_TRACE(name);
        EXPECT_EQ(exception_kind_from_name(name), ExceptionKind::NotBuiltin);
        // NotBuiltin takes the number just after the table's last kind, 11.
        EXPECT_EQ(static_cast<int>(exception_kind_from_name(name)), 12);
    }
}

TEST(ExceptionKinds, UserTypeNamesGetATwoElementChain) {
    ExceptionInfo info = make_exception_info_by_name("MyError", "it failed");
    EXPECT_EQ(info.type_name, "MyError");
    EXPECT_EQ(info.message, "it failed");
    EXPECT_EQ(info.mro, (Chain{"MyError", "Exception"}));

    // A lower-case spelling of a builtin is a user name of its own.
    EXPECT_EQ(make_exception_info_by_name("keyerror", "").mro, (Chain{"keyerror", "Exception"}));
}

TEST(ExceptionKinds, DebugFormNamesTheFieldsInOrder) {
    EXPECT_EQ(debug_text(make_exception_info(ExceptionKind::KeyError, "'k'")),
              "ExceptionInfo { type_name: \"KeyError\", message: \"'k'\", mro: [\"KeyError\", "
              "\"LookupError\", \"Exception\"] }");
    EXPECT_EQ(debug_text(make_exception_info_by_name("E", "a\"b\\c\nd\te\x01")),
              "ExceptionInfo { type_name: \"E\", message: \"a\\\"b\\\\c\\nd\\te\\u{1}\", mro: "
              "[\"E\", \"Exception\"] }");
}

}  // namespace
