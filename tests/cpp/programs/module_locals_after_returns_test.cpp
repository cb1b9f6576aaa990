// The module frame's locals after a call returns into it (or its error reaches a module
// handler): a slot takes its VM name map entry only when some other holder wrote that entry, so
// loop variables and exception bindings named like module names keep what the code stored.
#include "program_rows.h"

namespace programs_test {
namespace {

class ModuleLocalsAfterReturns : public ProgramTest {};

TEST_F(ModuleLocalsAfterReturns, AReturnBringsUpWhatOthersWrote) {
    expect_programs({
        {.label = "a range counter named like a module name keeps its value through returns",
         .source = "f = () => { 0 }\ni = 100\nfor i in range(3) { f(); print(i) }",
         .result = "None",
         .output = {"0", "1", "2"}},
        {.label = "a list walk's item and an exception binding named like module names",
         .source = "f = () => { 0 }\nx = \"module\"\nfor x in [1, 2, 3] { f(); print(x) }\ne = \"module\"\n"
                   "try { [][1] } except { e: IndexError => { f(); print(e) } }\nprint(x)",
         .result = "None",
         .output = {"1", "2", "3", "list index out of range", "module"}},
        {.label = "a function's store seen after its return, calls that store nothing after it",
         .source = "f = () => { 0 }\nx = 1\ng = () => { x = x + 10 }\n"
                   "for k in range(3) { f(); print(x); g(); print(x); f(); print(x) }",
         .result = "None",
         .output = {"1", "11", "11", "11", "21", "21", "21", "31", "31"}},
        {.label = "the module's own stores between calls, a counter named like a module name",
         .source = "f = () => { 0 }\nn = 5\nfor n in range(2) { print(n); f(); print(n) }\n"
                   "for j in range(2) { n = j * 7; f(); print(n) }",
         .result = "None",
         .output = {"0", "0", "1", "1", "0", "7"}},
        {.label = "a block's store and call, then the block's end",
         .source = "quiet = () => { 0 }\nv = 1\nif True {\n  v = 2\n  quiet()\n  print(v)\n}\nquiet()\nprint(v)",
         .result = "None",
         .output = {"2", "2"}},
        {.label = "a store from a function that fails, seen by the module's handler",
         .source = "quiet = () => { 0 }\nlevel = 1\nfails = () => {\n  level = 99\n  [][1]\n}\n"
                   "try { fails() } except { e: IndexError => { print(level) } }\nquiet()\nprint(level)",
         .result = "None",
         .output = {"99", "99"}},
    });
}

}  // namespace
}  // namespace programs_test
