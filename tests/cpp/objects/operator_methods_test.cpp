// The operator method names: every operator maps to its fixed name, unary and binary apart.
#include "objects/types/operator_methods.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace morvel::types;

// + and - stand in the table twice: with 2 operands they give op_add and op_sub, with 1 op_pos and
// op_neg, so a lookup needs the operand count beside the symbol.
TEST(OperatorMethods, EveryOperatorHasItsFixedName) {
    struct Row {
        const char* symbol;
        uint8_t operands;
        const char* method;
    };
    const Row rows[] = {
        {"+", 2, "op_add"},       {"-", 2, "op_sub"},      {"*", 2, "op_mul"},       {"/", 2, "op_div"},
        {"//", 2, "op_floordiv"}, {"%", 2, "op_mod"},      {"**", 2, "op_pow"},      {"==", 2, "op_eq"},
        {"!=", 2, "op_ne"},       {"<", 2, "op_lt"},       {"<=", 2, "op_le"},       {">", 2, "op_gt"},
        {">=", 2, "op_ge"},       {"&", 2, "op_band"},     {"|", 2, "op_bor"},       {"^", 2, "op_bxor"},
        {"<<", 2, "op_lshift"},   {">>", 2, "op_rshift"},  {"in", 2, "op_in"},       {"not in", 2, "op_not_in"},
        {"+", 1, "op_pos"},       {"-", 1, "op_neg"},      {"~", 1, "op_bnot"},
    };
    // The set folds equal names into one, so matching the size of kOperatorMethods takes 23
    // distinct names, and an operator added there without a row here fails the test.
    std::set<std::string> names;
    for (const Row& row : rows) {
        auto id = operator_method_for_symbol(row.symbol, row.operands);
        ASSERT_TRUE(id.has_value()) << row.symbol;
        EXPECT_EQ(operator_method_name(*id), row.method) << row.symbol << "/" << int(row.operands);
        EXPECT_TRUE(is_operator_method_name(row.method));
        names.insert(row.method);
    }
    EXPECT_EQ(names.size(), kOperatorMethods.size());
    EXPECT_EQ(kHashMethodName, "op_hash");
}

// A pair that does not fit gives an empty optional: ~ takes one operand, * takes two. op_hash has
// its own constant, kHashMethodName, and does not count as an operator's method.
TEST(OperatorMethods, UnknownSymbolsAndArityMismatchesHaveNoMethod) {
    EXPECT_FALSE(operator_method_for_symbol("~", 2).has_value());
    EXPECT_FALSE(operator_method_for_symbol("*", 1).has_value());
    EXPECT_FALSE(operator_method_for_symbol("and", 2).has_value());
    EXPECT_FALSE(operator_method_for_symbol("", 2).has_value());
    EXPECT_FALSE(is_operator_method_name("op_hash"));
    EXPECT_FALSE(is_operator_method_name("init"));
}

}  // namespace
