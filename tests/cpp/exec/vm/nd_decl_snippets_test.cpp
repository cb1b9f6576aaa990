// The ND declaration objects and their handles as Python sees them: each row runs a Python
// snippet against declaration objects the engine made (for compiled VMFunction lambdas and for
// plain Python lambdas) and compares repr(result).
#include "nd_recur_test_support.h"

#include "objects/nd/nd_depth.h"

namespace vm_test {
namespace nd_decl_snippets_test {

// Each row holds a Python source that leaves its answer in result, and run_rows compares the text
// of that answer with the expected one. Three tables share this shape: nd_vm_decl with plain
// Python lambdas, nd_vm_decl with compiled ones, and nd_parallel_decl with both kinds. Rows
// observe depth, memo and call order from inside the snippet, through helpers such as handle_depth
// and memo_size or a list of calls. The depth-exceeded flag outlives a snippet, so it has to be
// cleared between rows for their answers to stay independent.
struct Snippet {
    const char* what;
    const char* source;
    const char* expected;
};

// The flag is cleared before each row because several rows report it, and one parallel row ends
// with it still set. A mismatch is recorded with the row's description and the loop goes on, so
// one failing row does not hide the rest.
void run_rows(std::span<const Snippet> rows) {
    for (const Snippet& row : rows) {
        morvel::nd::clear_nd_depth_exceeded();
        EXPECT_EQ(run_snippet(row.source), row.expected) << row.what;
    }
    // The last row may leave the flag set, so it is cleared once more for whatever test runs next
    // in this process.
    morvel::nd::clear_nd_depth_exceeded();
}

// Python lambdas: every handle call goes through the handle's own call.
const Snippet kPythonLambdaRows[] = {
    {"200 nested handle calls succeed",
     R"(
def count(n, r):
    return r(n - 1) + 1 if n > 0 else 0
result = nd_vm_decl(count, False)(200)
)",
     "200"},
    {"the 201st nested call raises RecursionError; the declaration clears the flag",
     R"(
def count(n, r):
    return r(n - 1) + 1 if n > 0 else 0
try:
    nd_vm_decl(count, False)(201)
    result = 'ran'
except RecursionError as e:
    result = (str(e), nd_depth_exceeded())
)",
     "('maximum ND recursion depth exceeded', False)"},
    {"the refused call sets the flag until the declaration returns; depth counts running calls only",
     R"(
def climb(n, r):
    try:
        return r(n + 1)
    except RecursionError:
        return (n, handle_depth(r), nd_depth_exceeded())
result = (nd_vm_decl(climb, True)(1), nd_depth_exceeded())
)",
     "((201, 200, True), False)"},
    {"memoize on: the same value runs the lambda once and gives the same object",
     R"(
calls = []
def twice(n, r):
    if n == 0:
        a, b = r(5), r(5)
        return (a is b, memo_size(r))
    calls.append(n)
    return [n]
result = (nd_vm_decl(twice, True)(0), calls)
)",
     "((True, 1), [5])"},
    {"memoize off: the same value runs the lambda twice",
     R"(
calls = []
def twice(n, r):
    if n == 0:
        return (r(5), r(5), memo_size(r))
    calls.append(n)
    return n * 10
result = (nd_vm_decl(twice, False)(0), calls)
)",
     "((50, 50, 0), [5, 5])"},
    {"1 and 1.0 hash alike and share the first result",
     R"(
def show(n, r):
    return (r(1), r(1.0)) if n == 0 else repr(n)
result = nd_vm_decl(show, True)(0)
)",
     "('1', '1')"},
    {"an unhashable value runs the lambda every time",
     R"(
calls = []
def size(n, r):
    if n == 0:
        return (r([1, 2]), r([1, 2]), memo_size(r))
    calls.append(n)
    return len(n)
result = (nd_vm_decl(size, True)(0), calls)
)",
     "((2, 2, 0), [[1, 2], [1, 2]])"},
    {"a raising lambda leaves depth and memo as they were",
     R"(
calls = []
def fails(n, r):
    if n == 0:
        try:
            r(1)
        except ValueError as e:
            return (str(e), handle_depth(r), memo_size(r))
    calls.append(n)
    raise ValueError('bad ' + str(n))
result = (nd_vm_decl(fails, True)(0), calls)
)",
     "(('bad 1', 0, 0), [1])"},
    {"two calls of one declaration use separate memos",
     R"(
calls = []
def once(n, r):
    if n == 0:
        return r(3)
    calls.append(n)
    return n
f = nd_vm_decl(once, True)
result = (f(0), f(0), calls)
)",
     "(3, 3, [3, 3])"},
    {"seed and value may be given by keyword; other argument counts are refused",
     R"(
def kw(n, r):
    if n == 0:
        out = [r(value=4)]
        for call in (lambda: r(), lambda: r(1, 2)):
            try:
                call()
            except TypeError:
                out.append('TypeError')
        return out
    return n + 1
f = nd_vm_decl(kw, True)
errors = []
for call in (lambda: f(), lambda: f(1, 2)):
    try:
        call()
    except TypeError:
        errors.append('TypeError')
result = (f(seed=0), errors)
)",
     "([5, 'TypeError', 'TypeError'], ['TypeError', 'TypeError'])"},
    {"repr of declaration and handle, whatever the lambda",
     R"(
def show(n, r):
    return repr(r)
f = nd_vm_decl(show, False)
result = (repr(f), f(0), type(f).__name__)
)",
     "('NDVmDecl(~~)', 'NDVmRecur(~~)', 'NDVmDecl')"},
    {"a handle used from another thread raises the unsendable panic",
     R"(
import threading
def spread(n, r):
    if n == 0:
        out = []
        def work():
            for use in (lambda: r(1), lambda: repr(r)):
                try:
                    use()
                    out.append('ran')
                except Exception:
                    out.append('Exception')
                except BaseException as e:
                    out.append(str(e))
        t = threading.Thread(target=work)
        t.start()
        t.join()
        return (out, r(1))
    return n
result = nd_vm_decl(spread, True)(0)
)",
     "(['_zolt::nd::vm_decl::NDVmRecur is unsendable, but sent to another thread', "
     "'_zolt::nd::vm_decl::NDVmRecur is unsendable, but sent to another thread'], 1)"},
};

// The limit counts handle calls, not the declaration's own call: seed 200 makes the nested calls
// 199 down to 0, which are 200, and seed 201 makes one too many. In the climbing row the body for
// n runs at depth n - 1, so n = 201 sees depth 200 and its own call is the refused one, giving
// (201, 200, True). Rows that append to calls tell a memo hit from a second run: [5] means the
// value was computed once, [5, 5] twice.
TEST(NdDeclSnippets, python_lambdas_through_nd_vm_decl) { run_rows(kPythonLambdaRows); }

// Compiled lambdas: the handle's calls run inline as frames of the lambda's own VM.
const Snippet kCompiledLambdaRows[] = {
    {"count through recur reaches 200", "result = nd_vm_decl(count_fn, False)(200)", "200"},
    {"count fails at 201 with the depth text; the declaration clears the flag",
     R"(
try:
    nd_vm_decl(count_fn, False)(201)
    result = 'ran'
except BaseException as e:
    result = ('maximum ND recursion depth exceeded' in str(e), nd_depth_exceeded())
)",
     "(True, False)"},
    {"fib(80) through the memo", "result = nd_vm_decl(fib_fn, True)(80)", "23416728348467685"},
    {"fib(20) without the memo", "result = nd_vm_decl(fib_fn, False)(20)", "6765"},
};

// The failing row catches BaseException and only looks for the depth text inside the message, so
// it pins neither the exception type nor the rest of the wording. The two fib rows differ in size
// for a reason: with the memo 80 is reached by computing each smaller value once, while without it
// the number of calls grows with the result, so the seed stays at 20.
TEST(NdDeclSnippets, compiled_lambdas_through_nd_vm_decl) { run_rows(kCompiledLambdaRows); }

// Two answers differ from the first table. After the refused 201st call the flag is still True,
// since this declaration does not clear it on return. The calls list [5, 5, 5] adds up one run
// with the memo and two without, and the lambda builds a new list each time, so identity holds
// only for the memoized pair. The raising row fails 300 times, more than the limit of 200: if a
// failure kept its level, a later call would raise RecursionError, which the snippet's except
// ValueError would not catch.
const Snippet kParallelRows[] = {
    {"200 nested handle calls succeed",
     R"(
def count(n, r):
    return r(n - 1) + 1 if n > 0 else 0
result = nd_parallel_decl(count, False)(200)
)",
     "200"},
    {"the 201st raises RecursionError and sets the flag, which the declaration leaves",
     R"(
def count(n, r):
    return r(n - 1) + 1 if n > 0 else 0
try:
    nd_parallel_decl(count, False)(201)
    result = 'ran'
except RecursionError as e:
    result = (str(e), nd_depth_exceeded())
)",
     "('maximum ND recursion depth exceeded', True)"},
    {"memoize on runs a value once; memoize off twice",
     R"(
calls = []
def twice(n, r):
    if n == 0:
        a, b = r(5), r(5)
        return a is b
    calls.append(n)
    return [n]
result = (nd_parallel_decl(twice, True)(0), nd_parallel_decl(twice, False)(0), calls)
)",
     "(True, False, [5, 5, 5])"},
    {"worker threads share one handle",
     R"(
import threading
def spread(n, r):
    if n == 0:
        out = [None] * 4
        def work(i):
            out[i] = r(i + 1)
        threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return (out, repr(r))
    return n * n
result = nd_parallel_decl(spread, True)(0)
)",
     "([1, 4, 9, 16], 'NDParallelRecur(~~)')"},
    {"a raising lambda gives its depth back",
     R"(
def fails(n, r):
    if n == 0:
        for _ in range(300):
            try:
                r(1)
            except ValueError:
                pass
        return r(2)
    if n == 1:
        raise ValueError('x')
    return n
result = (nd_parallel_decl(fails, True)(0), repr(nd_parallel_decl(fails, True)))
)",
     "(2, 'NDParallelDecl(~~)')"},
    {"a compiled lambda", "result = nd_parallel_decl(fib_fn, True)(30)", "832040"},
};

// Here one handle is called from four threads at once, which the handle of nd_vm_decl refuses.
// Each thread writes only its own place in the list, so the expected squares 1, 4, 9, 16 do not
// depend on which thread finishes first.
TEST(NdDeclSnippets, nd_parallel_decl_and_its_shared_handle) { run_rows(kParallelRows); }

}  // namespace nd_decl_snippets_test
}  // namespace vm_test
