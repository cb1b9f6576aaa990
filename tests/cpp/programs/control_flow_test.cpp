// Compiled programs over control flow whose outcome depends on this test host: a for loop over
// a number fails with the host's own TypeError, where the standalone host reports a RuntimeError
// (the loops themselves are fixtures under tests/programs/control_flow).
#include "program_rows.h"

namespace programs_test {
namespace {

using ControlFlowPrograms = ProgramTest;

TEST_F(ControlFlowPrograms, ForOverANumberFailsWithTheHostsTypeError) {
    expect_programs({
        {.label = "for over a number", .source = "for x in 5 { x }", .error_kind = "TypeError",
         .error_text = "TypeError: 'int' object is not iterable"},
    });
}

}  // namespace
}  // namespace programs_test
