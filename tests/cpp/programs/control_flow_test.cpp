// Compiled programs over control flow: conditionals as statements and values, while and for
// loops with break and continue, try/except/finally and raise with the kinds and messages a
// handler sees, and unpacking assignments.
#include "program_rows.h"

namespace programs_test {
namespace {

using ControlFlowPrograms = ProgramTest;

TEST_F(ControlFlowPrograms, Conditionals) {
    expect_programs({
        {.label = "elif taken", .source = "if 0 { \"a\" } elif 1 { \"b\" } else { \"c\" }", .result = "b"},
        {.label = "else taken", .source = "x = 2\nif x > 5 { \"a\" } elif x > 3 { \"b\" } else { \"c\" }", .result = "c"},
        {.label = "if as a value", .source = "x = 5\ny = if x > 3 { \"big\" } else { \"small\" }\ny", .result = "big"},
        {.label = "if without else and a false test", .source = "if False { 1 }", .result = "None"},
        {.label = "truth of empty collections", .source = "tuple(if [] { 1 } else { 2 }, if \"x\" { 1 } else { 2 })",
         .result = "(2, 1)"},
    });
}

TEST_F(ControlFlowPrograms, Loops) {
    expect_programs({
        {.label = "while with continue and break",
         .source = "n = 0\ni = 0\nwhile i < 10 {\n  i = i + 1\n  if i % 2 == 0 { continue }\n  if i > 7 { break }\n"
                   "  n = n + i\n}\nn",
         .result = "16"},
        {.label = "while True ended by break", .source = "i = 0\nwhile True {\n  i = i + 1\n  if i == 3 { break }\n}\ni",
         .result = "3"},
        {.label = "while loop value is None", .source = "i = 0\nwhile i < 2 { i = i + 1 }", .result = "None"},
        {.label = "for over a range", .source = "t = 0\nfor i in range(5) { t = t + i }\nt", .result = "10"},
        {.label = "for over a range with a step", .source = "s = 0\nfor i in range(0, 10, 3) { s = s + i }\ns",
         .result = "18"},
        {.label = "for over a downward range", .source = "s = \"\"\nfor i in range(3, 0, -1) { s = f\"{s}{i}\" }\ns",
         .result = "321"},
        {.label = "for over an empty range keeps the body out", .source = "s = 7\nfor i in range(0) { s = 0 }\ns",
         .result = "7"},
        {.label = "for over a list with continue",
         .source = "s = 0\nfor x in [1, 2, 3] {\n  if x == 2 { continue }\n  s = s + x\n}\ns", .result = "4"},
        {.label = "for over a string", .source = "k = \"\"\nfor c in \"abc\" { k = c + k }\nk", .result = "cba"},
        {.label = "for over a dict gives its keys", .source = "k = \"\"\nfor c in {\"x\": 1, \"y\": 2} { k = k + c }\nk",
         .result = "xy"},
        {.label = "for with a tuple target", .source = "s = 0\nfor (a, b) in [tuple(1, 2), tuple(3, 4)] { s = s + a * b }\ns",
         .result = "14"},
        {.label = "nested loops with continue and break",
         .source = "total = 0\nfor i in range(3) {\n  for j in range(3) {\n    if j == 1 { continue }\n"
                   "    if i == 2 { break }\n    total = total + i * 10 + j\n  }\n}\ntotal",
         .result = "24"},
        {.label = "break out of a while inside a for",
         .source = "n = 0\nfor i in range(4) {\n  while True {\n    n = n + 1\n    break\n  }\n}\nn", .result = "4"},
        {.label = "for over a number", .source = "for x in 5 { x }", .error_kind = "TypeError",
         .error_text = "TypeError: 'int' object is not iterable"},
    });
}

TEST_F(ControlFlowPrograms, ExceptionsAndHandlers) {
    expect_programs({
        {.label = "caught division error and its message",
         .source = "r = 0\ntry { 1 / 0 } except { e: ZeroDivisionError => { r = f\"caught {e}\" } }\nr",
         .result = "caught division by zero"},
        {.label = "caught by a parent kind",
         .source = "r = 0\ntry { 1 // 0 } except { ArithmeticError => { r = 1 } }\nr", .result = "1"},
        {.label = "alternatives in one clause",
         .source = "r = 0\ntry { 1 % 0 } except { ValueError | ZeroDivisionError => { r = 2 } }\nr", .result = "2"},
        {.label = "the first matching clause wins",
         .source = "r = 0\ntry { 1 / 0 }\nexcept {\n  KeyError => { r = 1 }\n  ZeroDivisionError => { r = 2 }\n"
                   "  _ => { r = 3 }\n}\nr",
         .result = "2"},
        {.label = "Exception catches every catchable kind",
         .source = "r = 0\ntry { 1 / 0 } except { Exception => { r = 1 } }\ntry { raise \"x\" } except { Exception => { r = r + 1 } }\nr",
         .result = "2"},
        {.label = "a failed item read is a runtime error, not a lookup error",
         .source = "r = 0\ntry { [1][5] }\nexcept {\n  LookupError => { r = 1 }\n  RuntimeError => { r = 2 }\n}\nr",
         .result = "2"},
        {.label = "wildcard clause", .source = "r = 0\ntry { [1][3] } except { _ => { r = 9 } }\nr", .result = "9"},
        {.label = "a name error carries the bare name",
         .source = "r = 0\ntry { undefined_name } except { e: NameError => { r = e } }\nr", .result = "undefined_name"},
        {.label = "raise of a text is a runtime error",
         .source = "r = 0\ntry { raise \"boom\" } except { e: RuntimeError => { r = f\"<{e}>\" } }\nr",
         .result = "<boom>"},
        {.label = "uncaught raise", .source = "raise \"plain text\"", .error_kind = "RuntimeError",
         .error_text = "plain text"},
        {.label = "no clause matches", .source = "try { 1 / 0 } except { ValueError => { 0 } }",
         .error_kind = "UserException", .error_text = "ZeroDivisionError: division by zero"},
        {.label = "finally after success", .source = "x = 0\ntry { x = 1 } finally { x = x + 10 }\nx", .result = "11"},
        {.label = "except and finally after an error",
         .source = "x = 1\ntry { x = 1 // 0 } except { _ => { x = 3 } } finally { x = x * 10 }\nx", .result = "30"},
        {.label = "finally runs and the error goes on",
         .source = "x = 0\ntry {\n  try { 1 // 0 } finally { x = 5 }\n} except { ZeroDivisionError => { x = x + 1 } }\nx",
         .result = "6"},
        {.label = "raise inside a handler reaches the outer handler",
         .source = "r = 0\ntry {\n  try { 1 / 0 } except { ZeroDivisionError => { raise \"again\" } }\n}"
                   " except { e: RuntimeError => { r = e } }\nr",
         .result = "again"},
        {.label = "break through finally",
         .source = "n = 0\nwhile True {\n  try { break } finally { n = n + 1 }\n}\nn", .result = "1"},
        {.label = "continue through finally",
         .source = "n = 0\nfor i in range(3) {\n  try { continue } finally { n = n + i }\n}\nn", .result = "3"},
        {.label = "a handled error inside a loop", .source =
             "ok = 0\nfor d in [1, 0, 2, 0] {\n  try { x = 4 // d\n  ok = ok + 1 } except { ZeroDivisionError => { ok = ok + 10 } }\n}\nok",
         .result = "22"},
        {.label = "unbound name outside a handler", .source = "nowhere + 1", .error_kind = "NameError",
         .error_text = "NameError: name 'nowhere' is not defined"},
    });
}

TEST_F(ControlFlowPrograms, Unpacking) {
    expect_programs({
        {.label = "two names from a list", .source = "a, b = [1, 2]\ntuple(b, a)", .result = "(2, 1)"},
        {.label = "parenthesised targets", .source = "(a, b) = tuple(3, 4)\na + b", .result = "7"},
        {.label = "swap", .source = "a = 1\nb = 2\na, b = tuple(b, a)\ntuple(a, b)", .result = "(2, 1)"},
        {.label = "from a string", .source = "x, y = \"hi\"\ny + x", .result = "ih"},
        {.label = "too many values", .source = "a, b = [1, 2, 3]", .error_kind = "RuntimeError",
         .error_text = "Cannot unpack 3 values into 2 variables"},
        {.label = "too few values", .source = "a, b, c = tuple(1, 2)", .error_kind = "RuntimeError",
         .error_text = "Cannot unpack 2 values into 3 variables"},
    });
}

}  // namespace
}  // namespace programs_test
