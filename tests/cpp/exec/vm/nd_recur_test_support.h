// Shared by the ND recursion tests: ND lambda bodies assembled as code objects, VMFunction
// objects made from them, and a globals dict through which Python snippets reach the engine's
// ND objects (which Python cannot construct itself).
#pragma once

#include "call_test_support.h"

#include "python/ref.h"

#include <string>

namespace vm_test {

// What a body of the form (n, recur) does besides recursing.
struct BodyShape {
    bool probe = false;       // calls the global `probe(n)` first
    bool fail_at_zero = false;  // n == 0 raises "boom" instead of giving 0
};

// (n, recur) => n > 0 ? recur(n - 1) + 1 : 0
CodeRef count_body(BodyShape shape = {});
// (n, recur) => n < 2 ? n : recur(n - 1) + recur(n - 2)
CodeRef fib_body(BodyShape shape = {});
// (h, seed) => h(seed)
CodeRef call_handle_once();
// (h, seed) => try { h(seed) } except Exception { after_catch() }
CodeRef call_handle_catching();

// A VMFunction object running `code` (no closure, no context).
morvel::py::Ref vm_function_of(CodeRef code);

// A dict of globals for Python snippets: nd_vm_decl(lambda, memoize),
// nd_parallel_decl(lambda, memoize), nd_depth_exceeded(), handle_depth(h), memo_size(h), and
// the VMFunction objects of count_body and fib_body as `count_fn` and `fib_fn`.
morvel::py::Ref snippet_globals();

// Runs the statements with those globals (compiled lambdas on a host with empty globals) and
// gives repr(result), or the Python error's text.
std::string run_snippet(const char* source);

}  // namespace vm_test
