"""The VM class: a VM of Python's own that runs programs inside a Python execution context.

Names live in the context's `globals` dict, broadcasting and ND work go to the context's
Registry, errors come back as the Python exceptions of the same name, and the switches (trace,
profile, memory limit, JIT, debugger) act on that one VM. Every method borrows the VM, so one
called from inside a run fails at once; `interrupt` alone takes no borrow, so another thread can
stop a run."""

import gc
import random
import sys
import threading
import types
import weakref

import pytest

from helper_threads import HelperThread
from morvel import _zolt
from morvel._zolt import VM, ClosureScope, Pipeline, Registry
from morvel.context import Context
from morvel.tree_runner import builtin_globals

METHOD_DOCS = {
    "set_context": ("(self, context)", "Set the Python context (enables pass_context and registry access)."),
    "set_source": ("(self, source, filename)", "Set source code and filename for error reporting."),
    "set_trace": ("(self, enabled)", "Enable/disable execution tracing."),
    "set_profile": ("(self, enabled)", "Enable/disable profiling."),
    "get_profile_counts": ("(self)", "Get profile counts."),
    "set_memory_limit": ("(self, mb)", "Set memory limit in MB (0 = disabled)."),
    "enable_jit": ("(self)", "Enable JIT compilation."),
    "enable_jit_with_threshold": ("(self, threshold)", "Enable JIT compilation with custom threshold."),
    "disable_jit": ("(self)", "Disable JIT compilation."),
    "is_jit_enabled": ("(self)", "Check if JIT is enabled."),
    "get_jit_stats": ("(self)", "Get JIT statistics."),
    "set_debug_callback": ("(self, callback)", "Set the debug callback (called at breakpoints and step events)."),
    "add_debug_breakpoint": ("(self, start_byte)", "Add a debug breakpoint at a source byte offset."),
    "remove_debug_breakpoint": ("(self, start_byte)", "Remove a debug breakpoint at a source byte offset."),
    "clear_debug_breakpoints": ("(self)", "Clear all debug breakpoints."),
    "get_last_error_context": ("(self)", "Get the last error context (if any)."),
    "execute": ("(self, code, args=None, kwargs=None, closure_scope=None)", "Execute a code object."),
    "execute_simple": ("(self, bytecode, constants)", "Execute simple bytecode for testing."),
    "compile_and_run": ("(self, ir_node)", "Compile IR to bytecode and execute in one step."),
    "benchmark_add": ("(self, iterations)", "Benchmark: run simple arithmetic loop."),
    "interrupt": ("(self)", "Stop the running execution at its next check (callable from any thread)."),
}


def ops(source):
    """The program's statements as the Python node objects compile_and_run takes."""
    pipeline = Pipeline()
    pipeline.prepare(source)
    return pipeline.prepared_ir_to_op()


def function_code(source):
    """The code object of the function the source evaluates to."""
    return Pipeline().execute(source).vm_code


def context_with(**names):
    """A context whose globals are the standalone builtins plus `names`, with its own Registry."""
    context = Context()
    context.globals.update(builtin_globals())
    context.globals.update(names)
    context._registry = Registry(context)
    return context


def test_vm_is_registered_first_of_all_classes():
    assert _zolt.__all__[0] == "VM"
    assert VM.__module__ == "morvel._zolt" and VM.__qualname__ == "VM"


def test_class_and_method_docstrings():
    assert VM.__doc__ == "Python-exposed VM."
    assert VM.__text_signature__ == "()"
    for name, (signature, first_line) in METHOD_DOCS.items():
        method = getattr(VM, name)
        assert method.__text_signature__ == signature.replace("(self", "($self"), name
        assert method.__doc__.splitlines()[0] == first_line, name
    public = {name for name in dir(VM) if not name.startswith("_")}
    assert public == set(METHOD_DOCS)


def test_constructor_takes_no_arguments():
    with pytest.raises(TypeError):
        VM(1)
    with pytest.raises(TypeError):
        VM(context=None)


@pytest.mark.parametrize(
    "call, exception",
    [
        (lambda vm: vm.set_trace("yes"), TypeError),
        (lambda vm: vm.set_profile(1), TypeError),
        (lambda vm: vm.set_source(1, "f.mrv"), TypeError),
        (lambda vm: vm.set_source("x", None), TypeError),
        (lambda vm: vm.set_memory_limit(-1), OverflowError),
        (lambda vm: vm.set_memory_limit(2**64), OverflowError),
        (lambda vm: vm.enable_jit_with_threshold(2**32), OverflowError),
        (lambda vm: vm.add_debug_breakpoint(-1), OverflowError),
        (lambda vm: vm.remove_debug_breakpoint("0"), TypeError),
        (lambda vm: vm.benchmark_add(2**63), OverflowError),
        (lambda vm: vm.benchmark_add(1.5), TypeError),
        (lambda vm: vm.compile_and_run(), TypeError),
    ],
)
def test_arguments_of_the_wrong_kind_are_refused(call, exception):
    with pytest.raises(exception):
        call(VM())


@pytest.mark.parametrize("iterations, total", [(0, 0), (1, 0), (5, 10), (1000, 499500), (-3, 0)])
def test_benchmark_add_sums_the_integers_below_its_argument(iterations, total):
    assert VM().benchmark_add(iterations) == total


@pytest.mark.parametrize("iterations", [2**46, -(2**46) - 1, 2**62])
def test_benchmark_add_refuses_a_bound_its_constant_cannot_hold(iterations):
    with pytest.raises(OverflowError, match="benchmark_add iterations"):
        VM().benchmark_add(iterations)


def test_jit_switches_and_statistics():
    vm = VM()
    assert vm.is_jit_enabled() is False
    vm.enable_jit()
    assert vm.is_jit_enabled() is True
    vm.disable_jit()
    assert vm.is_jit_enabled() is False
    vm.enable_jit_with_threshold(3)
    assert vm.is_jit_enabled() is True
    # A run with the switch on gives the same result as without it.
    assert vm.benchmark_add(300) == sum(range(300))
    stats = vm.get_jit_stats()
    assert list(stats) == ["total_loops_tracked", "hot_loops", "tracing_loops", "compiled_loops", "cached_traces"]
    # The engine has no JIT yet: nothing is tracked or compiled.
    assert all(type(value) is int and value == 0 for value in stats.values())
    assert vm.get_jit_stats() is not stats


def test_profile_counts_executions_per_opcode_over_all_runs():
    vm = VM()
    vm.benchmark_add(4)
    assert vm.get_profile_counts() == {}
    vm.set_profile(True)
    vm.benchmark_add(10)
    counts = vm.get_profile_counts()
    # Ten rounds of the loop: two additions each, the test once more than the rounds.
    expected = {"LoadConst": 2 + 11 + 10, "StoreLocal": 2 + 20, "LoadLocal": 11 + 30 + 1, "Lt": 11,
                "JumpIfFalse": 11, "Add": 20, "Jump": 10, "Halt": 1}
    assert counts == expected
    vm.benchmark_add(10)
    assert vm.get_profile_counts() == {name: 2 * count for name, count in expected.items()}
    vm.set_profile(False)
    vm.benchmark_add(10)
    assert vm.get_profile_counts() == {name: 2 * count for name, count in expected.items()}


def test_trace_prints_one_line_per_instruction_to_stderr(capfd):
    vm = VM()
    vm.set_trace(True)
    assert vm.benchmark_add(1) == 0
    lines = capfd.readouterr().err.splitlines()
    # Set-up (4), one round (13), the failing test (4), the result (2).
    assert len(lines) == 23
    assert lines[0] == "[TRACE] ip=0 LoadConst arg=0 stack_len=0"
    assert lines[6] == "[TRACE] ip=6 Lt arg=0 stack_len=2"
    assert lines[-1] == "[TRACE] ip=18 Halt arg=0 stack_len=1"
    vm.set_trace(False)
    vm.benchmark_add(1)
    assert capfd.readouterr().err == ""


def test_memory_limit_stops_a_run_with_its_message():
    vm = VM()
    vm.set_memory_limit(1)
    with pytest.raises(MemoryError) as raised:
        vm.benchmark_add(100_000)
    message = str(raised.value)
    assert message.startswith("memory limit exceeded (")
    assert message.endswith(" MB / 1 MB)\nIncrease: morvel -o memory:2\nDisable:  morvel -o memory:0")
    context = vm.get_last_error_context()
    assert context["error_type"] == "MemoryError" and context["message"] == message
    # The VM stays usable, and 0 switches the check off.
    vm.set_memory_limit(0)
    assert vm.benchmark_add(100_000) == sum(range(100_000))
    # A limit too large for the byte count saturates instead of wrapping to a small one.
    vm.set_memory_limit(2**64 - 1)
    assert vm.benchmark_add(100_000) == sum(range(100_000))


def test_last_error_context_is_taken_out_once():
    vm = VM()
    assert vm.get_last_error_context() is None
    with pytest.raises(NameError, match="undefined_name"):
        vm.compile_and_run(ops("undefined_name + 1"))
    context = vm.get_last_error_context()
    assert list(context) == ["error_type", "message", "start_byte", "call_stack"]
    assert context["error_type"] == "NameError"
    assert "undefined_name" in context["message"]
    assert type(context["start_byte"]) is int and context["call_stack"] == []
    assert vm.get_last_error_context() is None
    vm.benchmark_add(3)
    assert vm.get_last_error_context() is None


def test_last_error_context_lists_the_calls_outermost_first():
    vm = VM()
    vm.set_context(context_with())
    source = "inner = () => { 1 / 0 }\nouter = () => { inner() + 1 }\nouter()"
    with pytest.raises(ZeroDivisionError):
        vm.compile_and_run(ops(source))
    context = vm.get_last_error_context()
    assert context["error_type"] == "ZeroDivisionError"
    assert [name for name, _ in context["call_stack"]] == ["outer", "inner"]
    assert all(type(start) is int for _, start in context["call_stack"])


@pytest.mark.parametrize(
    "source, exception, text",
    [
        ("missing_name", NameError, "missing_name"),
        ("1 / 0", ZeroDivisionError, "division"),
        ("[1, 2][5]", IndexError, "out of range"),
        ('{"a": 1}["b"]', KeyError, "b"),
        ('1 + "a"', TypeError, ""),
        ('int("x")', ValueError, "invalid literal"),
        ("(1).nope", AttributeError, "nope"),
        ('raise RuntimeError("boom")', RuntimeError, "boom"),
    ],
)
def test_errors_of_a_run_are_the_python_exceptions_of_the_same_name(source, exception, text):
    vm = VM()
    vm.set_context(context_with())
    with pytest.raises(exception) as raised:
        vm.compile_and_run(ops(source))
    assert type(raised.value) is exception
    assert text in str(raised.value)
    # The VM runs again after any failure.
    assert vm.compile_and_run(ops("2 + 3")) == 5


@pytest.mark.parametrize("code, status", [(3, 3), (None, 0), ("bye", 1)])
def test_exit_is_system_exit_with_its_code_and_leaves_no_error_context(code, status):
    vm = VM()
    vm.set_context(context_with(leave=sys.exit, code=code))
    with pytest.raises(SystemExit) as raised:
        vm.compile_and_run(ops("try { leave(code) } except { _ => { 0 } }"))
    assert raised.value.code == status
    assert vm.get_last_error_context() is None


def test_globals_are_read_and_written_through_the_context_dict():
    vm = VM()
    context = types.SimpleNamespace(globals={"base": 21, "len": len})
    vm.set_context(context)
    assert vm.compile_and_run(ops("doubled = base * 2\ndoubled + 1")) == 43
    assert context.globals["doubled"] == 42
    # What Python puts into the dict between runs is what the next run sees.
    context.globals["doubled"] = 5
    assert vm.compile_and_run(ops("doubled + 1")) == 6
    shared = [1, 2]
    context.globals["items"] = shared
    assert vm.compile_and_run(ops("items.append(3)\nlen(items)")) == 3
    assert shared == [1, 2, 3]


@pytest.mark.parametrize("context", [None, types.SimpleNamespace(), types.SimpleNamespace(globals=[("n", 1)])])
def test_a_context_without_a_globals_dict_keeps_names_in_the_vm(context):
    vm = VM()
    vm.set_context(context)
    assert vm.compile_and_run(ops("n = 4\nn * n")) == 16
    assert vm.compile_and_run(ops("n + 1")) == 5
    with pytest.raises(NameError):
        vm.compile_and_run(ops("never_bound"))


def test_a_context_is_what_a_callback_sees_and_none_forgets_it():
    seen = []
    vm = VM()
    context = types.SimpleNamespace(globals={"report": lambda value: seen.append(value)})
    vm.set_context(context)
    vm.compile_and_run(ops("report(7)"))
    assert seen == [7]
    vm.set_context(None)
    with pytest.raises(NameError):
        vm.compile_and_run(ops("report(8)"))
    assert seen == [7]


@pytest.mark.parametrize("inner", [
    "None",                                   # a pipeline's first run, which makes its host
    "keep = (z) => { z }\nkeep",              # one that hands back a function of its own table
    "struct Mark { m }\nMark(1)",             # and a struct instance of its own registry
])
def test_a_pipeline_run_by_a_callback_gives_a_run_over_a_context_its_tables_back(inner):
    # Source modules and the import builtin's footing run pipelines inside the importing run;
    # the outer run's function and struct words made afterwards must keep their meaning.
    handed = []
    vm = VM()
    context = types.SimpleNamespace(globals={"callback": lambda: handed.append(Pipeline().execute(inner)) or 1})
    vm.set_context(context)
    struct_made = vm.compile_and_run(ops("struct Box { b }\ncallback()\nafter = (v) => { v * 3 }\n"
                                         "tuple(after(2), Box(4).b, after)"))
    assert struct_made[:2] == (6, 4)
    assert isinstance(struct_made[2], _zolt.VMFunction) and struct_made[2](5) == 15
    assert isinstance(context.globals["after"], _zolt.VMFunction) and context.globals["after"](1) == 3
    assert len(handed) == 1


# Each program gives the standalone host's result when the VM runs it in a context whose
# broadcasting and ND work go to the context's Registry.
REGISTRY_PROGRAMS = [
    "[1, 2, 3].[* 2]",
    "[1, 2, 3, 4, 5].[if > 2]",
    "tuple(1, 2, 3).[** 2]",
    "[-1, 2, -3].[abs]",
    '["ab", "c", "xyz"].[len]',
    "[[1, 2], [3]].[.[* 10]]",
    "~>([1, 2, 3], (x) => { x + 1 })",
    "~~(6, (n, recur) => { if n <= 1 { 1 } else { n * recur(n - 1) } })",
    "[5, 10].[~~ (n, recur) => { if n < 2 { n } else { recur(n - 1) + recur(n - 2) } }]",
    '[["ab", "c"], "xyz"].[~> len]',
    "tuple(1, 2, 3).[~~ (n, recur) => { if n < 2 { n } else { recur(n - 1) + recur(n - 2) } }]",
]


@pytest.mark.parametrize("source", REGISTRY_PROGRAMS)
def test_broadcasting_and_nd_through_the_registry_give_the_standalone_results(source):
    expected = Pipeline().execute(source)
    vm = VM()
    vm.set_context(context_with())
    assert vm.compile_and_run(ops(source)) == expected


def test_broadcasting_without_a_context_is_refused():
    vm = VM()
    with pytest.raises(RuntimeError, match="^Context not available$"):
        vm.compile_and_run(ops("[1, 2].[* 2]"))
    # A context without a registry says which attribute it lacks.
    vm.set_context(types.SimpleNamespace(globals={}))
    with pytest.raises(RuntimeError, match="^AttributeError: .*_registry"):
        vm.compile_and_run(ops("[1, 2].[* 2]"))


def test_keyword_arguments_of_execute_are_bound():
    code = function_code("(a, b = 10) => { a - b }")
    vm = VM()
    assert vm.execute(code, (1,)) == -9
    assert vm.execute(code, (1,), {"b": 5}) == -4
    assert vm.execute(code, (), {"b": 1, "a": 3}) == 2
    assert vm.execute(code, kwargs={"a": 30}) == 20
    with pytest.raises(TypeError, match="Missing required argument: 'a'"):
        vm.execute(code, (), {"b": 1})


@pytest.mark.parametrize(
    "call, text",
    [
        (lambda vm, code: vm.execute(42), "'int' object is not an instance of 'CodeObject'"),
        (lambda vm, code: vm.execute(code, [1]), "tuple"),
        (lambda vm, code: vm.execute(code, (1,), [("b", 2)]), "dict"),
        (lambda vm, code: vm.execute(code, (1,), {2: 3}), "keywords must be strings"),
        (lambda vm, code: vm.execute(code, (1,), closure_scope=5), "Expected ClosureScope for py_scope_to_native"),
    ],
)
def test_execute_refuses_arguments_of_the_wrong_kind(call, text):
    code = function_code("(a, b = 10) => { a - b }")
    with pytest.raises(TypeError, match=text):
        call(VM(), code)


def test_a_closure_scope_gives_the_code_its_captured_names():
    code = Pipeline().execute("make = (k) => { (a) => { a + k } }\nmake(1)").vm_code
    vm = VM()
    assert vm.execute(code, (5,), closure_scope=ClosureScope({"k": 100})) == 105
    assert vm.execute(code, (5,), closure_scope=ClosureScope({"k": 1})) == 6


def test_python_objects_a_run_holds_are_let_go_when_it_ends():
    code = function_code("(xs) => { xs.append(len(xs))\nlen(xs) }")
    vm = VM()
    vm.set_context(types.SimpleNamespace(globals={"len": len}))
    shared = [0]
    before = sys.getrefcount(shared)
    for _ in range(50):
        vm.execute(code, (shared,))
    assert len(shared) == 51
    assert sys.getrefcount(shared) == before

    class Made:
        pass

    made = []

    def make():
        thing = Made()
        made.append(weakref.ref(thing))
        return thing

    vm.set_context(types.SimpleNamespace(globals={"make": make}))
    vm.compile_and_run(ops("t = make()\nu = [make(), make()]\nNone"))
    vm.set_context(None)
    del vm
    gc.collect()
    assert len(made) == 3 and all(ref() is None for ref in made)


def test_a_debug_callback_cannot_use_the_vm_it_runs_in():
    vm = VM()
    refused = []

    def callback(position, local_names, call_stack):
        for call in (lambda: vm.set_trace(False), lambda: vm.benchmark_add(1), lambda: vm.is_jit_enabled(),
                     lambda: vm.get_profile_counts()):
            try:
                call()
            except RuntimeError as error:
                refused.append(str(error))
        return 1

    vm.set_debug_callback(callback)
    vm.add_debug_breakpoint(0)
    assert vm.benchmark_add(5) == 10
    assert refused == ["Already borrowed", "Already borrowed", "Already mutably borrowed", "Already mutably borrowed"]
    # The callback and the breakpoints go away again.
    refused.clear()
    vm.remove_debug_breakpoint(0)
    vm.remove_debug_breakpoint(12345)
    assert vm.benchmark_add(5) == 10
    assert refused == []
    vm.add_debug_breakpoint(0)
    vm.clear_debug_breakpoints()
    assert vm.benchmark_add(5) == 10
    vm.add_debug_breakpoint(0)
    vm.set_debug_callback(None)
    assert vm.benchmark_add(5) == 10
    assert refused == []


def test_an_interrupt_from_another_thread_stops_a_running_loop():
    vm = VM()
    running = threading.Event()
    vm.set_context(types.SimpleNamespace(globals={"started": running.set}))

    def stop():
        running.wait()
        vm.interrupt()

    stopper = HelperThread(stop).start()
    with pytest.raises(KeyboardInterrupt):
        vm.compile_and_run(ops("started()\nwhile True { }"))
    stopper.join()
    assert vm.get_last_error_context()["error_type"] == "KeyboardInterrupt"
    # The interrupt was used up: the next run goes to its end.
    assert vm.benchmark_add(200_000) == sum(range(200_000))


OP = _zolt.OPCODES


@pytest.mark.parametrize(
    "bytecode, constants, result",
    [
        (((OP["LOAD_CONST"], 0), (OP["HALT"], 0)), (42,), 42),
        (((OP["LOAD_CONST"], 0), (OP["LOAD_CONST"], 1), (OP["ADD"], 0), (OP["HALT"], 0)), (2, 3), 5),
        (((OP["LOAD_CONST"], 0), (OP["LOAD_CONST"], 1), (OP["BUILD_LIST"], 2), (OP["HALT"], 0)), ("a", 2**70),
         ["a", 2**70]),
        (((OP["LOAD_CONST"], 0), (OP["JUMP_IF_FALSE"], 4), (OP["LOAD_CONST"], 1), (OP["HALT"], 0),
          (OP["LOAD_CONST"], 2), (OP["HALT"], 0)), (False, 9, "no"), "no"),
        (((OP["LOAD_CONST"], 0), (OP["JUMP_IF_FALSE"], 4), (OP["LOAD_CONST"], 1), (OP["HALT"], 0),
          (OP["LOAD_CONST"], 2), (OP["HALT"], 0)), (True, 9, "no"), 9),
        # Items past the first two of an instruction are not read.
        (((OP["LOAD_CONST"], 0, "extra"), (OP["HALT"], 0)), (None,), None),
    ],
)
def test_execute_simple_runs_bytecode_built_from_tuples(bytecode, constants, result):
    assert VM().execute_simple(bytecode, constants) == result


@pytest.mark.parametrize(
    "bytecode, constants, exception, text",
    [
        ([(OP["HALT"], 0)], (), TypeError, "bytecode"),
        (((OP["HALT"], 0),), [1], TypeError, "constants"),
        ([], [], TypeError, "bytecode"),
        ((0,), (), TypeError, r"bytecode\[0\]: expected tuple \(op, arg\), got int"),
        (((OP["HALT"],),), (), ValueError, r"bytecode\[0\]: expected tuple of length >= 2, got length 1"),
        (((0, 0),), (), ValueError, r"bytecode\[0\]: unknown VM opcode: 0"),
        (((200, 0),), (), ValueError, "unknown VM opcode: 200"),
        (((OP["LOAD_CONST"], -1),), (), OverflowError, "out of range integral type conversion attempted"),
        (((OP["LOAD_CONST"], 3), (OP["HALT"], 0)), (1,), ValueError, "^invalid code object: "),
        (((OP["JUMP"], 9),), (), ValueError, "^invalid code object: "),
        (((OP["LOAD_LOCAL"], 0), (OP["HALT"], 0)), (), ValueError, "^invalid code object: "),
        (((OP["STORE_LOCAL"], 0), (OP["HALT"], 0)), (7,), ValueError, "^invalid code object: "),
        (((OP["LOAD_NAME"], 0), (OP["HALT"], 0)), (), ValueError, "^invalid code object: "),
    ],
)
def test_execute_simple_refuses_ill_formed_code_before_it_runs(bytecode, constants, exception, text):
    vm = VM()
    with pytest.raises(exception, match=text):
        vm.execute_simple(bytecode, constants)
    assert vm.get_last_error_context() is None


def test_a_hostile_unpack_count_fails_the_run_without_sizing_a_frame_for_it():
    vm = VM()
    count = 2**20
    with pytest.raises(RuntimeError, match=f"^Cannot unpack 2 values into {count} variables$"):
        vm.execute_simple(((OP["LOAD_CONST"], 0), (OP["UNPACK_SEQUENCE"], count), (OP["HALT"], 0)), ((1, 2),))


@pytest.mark.parametrize("count", [2**20 + 1, 2**32 - 1])
def test_code_whose_stack_could_outgrow_the_bound_is_refused_before_it_runs(count):
    vm = VM()
    with pytest.raises(ValueError, match=f"^invalid code object: the operand stack may grow to {count} values"):
        vm.execute_simple(((OP["LOAD_CONST"], 0), (OP["UNPACK_SEQUENCE"], count), (OP["HALT"], 0)), ((1, 2),))
    assert vm.get_last_error_context() is None


def test_execute_takes_code_objects_built_from_python():
    code = _zolt.CodeObject(((OP["LOAD_LOCAL"], 0), (OP["LOAD_LOCAL"], 1), (OP["SUB"], 0), (OP["RETURN"], 0)),
                            (), (), 2, ("a", "b"), {"a": 0, "b": 1}, 2, (7,), "sub", (), -1, None)
    vm = VM()
    assert vm.execute(code, (10,)) == 3
    assert vm.execute(code, (10,), {"b": 1}) == 9


# Control goes only forward through straight-line code and forward jumps; a mutant with a
# backward target, a handler or a loop block may loop for ever, so it only meets the verifier.
# (Not every opcode has a name in OPCODES: JumpIfNotNoneOrPop is 54, the range loops 57 and 58,
# SetupExcept and SetupFinally 90 and 91.)
TARGETS = {48, 49, 50, 51, 52, 53, 54, OP["FOR_ITER"]}
BLOCKS = {57, 58, OP["PUSH_BLOCK"], OP["POP_BLOCK"], OP["BREAK"], OP["CONTINUE"], 90, 91}
CONSTANT_POOL = [0, 1, -1, 7, 2**70, 1.5, float("nan"), "s", "", None, True, [1, 2], (1,), {"k": 1}, b"x", 3j]
SEEDS = [
    ((OP["LOAD_CONST"], 0), (OP["LOAD_CONST"], 1), (OP["ADD"], 0), (OP["HALT"], 0)),
    ((OP["LOAD_CONST"], 0), (OP["DUP_TOP"], 0), (OP["LOAD_CONST"], 1), (OP["BUILD_TUPLE"], 3), (OP["HALT"], 0)),
    ((OP["LOAD_CONST"], 0), (OP["JUMP_IF_FALSE"], 4), (OP["LOAD_CONST"], 1), (OP["JUMP"], 5),
     (OP["LOAD_CONST"], 2), (OP["HALT"], 0)),
    ((OP["LOAD_CONST"], 0), (OP["GET_ITER"], 0), (OP["FOR_ITER"], 5), (OP["POP_TOP"], 0), (OP["JUMP"], 2),
     (OP["LOAD_CONST"], 1), (OP["HALT"], 0)),
    ((OP["LOAD_CONST"], 0), (OP["LOAD_CONST"], 1), (OP["GETITEM"], 0), (OP["UNPACK_SEQUENCE"], 2),
     (OP["ROT_TWO"], 0), (OP["POP_TOP"], 0), (OP["HALT"], 0)),
]


def mutant(rng):
    code = [list(instruction) for instruction in rng.choice(SEEDS)]
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(5)
        at = rng.randrange(len(code)) if code else 0
        if kind == 0 and code:
            code[at][0] = rng.randrange(1, 100)
        elif kind == 1 and code:
            code[at][1] = rng.choice([0, 1, 2, 3, 4, 5, 6, 7, rng.randrange(64), 2**16, 2**31, 2**32 - 1])
        elif kind == 2:
            code.insert(at, [rng.randrange(1, 100), rng.randrange(8)])
        elif kind == 3 and code:
            del code[at]
        else:
            code.append([OP["HALT"], 0])
    constants = tuple(rng.choice(CONSTANT_POOL) for _ in range(rng.randrange(4)))
    return tuple(tuple(instruction) for instruction in code), constants


def runs_to_an_end(bytecode):
    return all(op not in BLOCKS and (op not in TARGETS or arg > index) for index, (op, arg) in enumerate(bytecode))


def test_mutated_bytecode_is_refused_or_runs_but_never_crashes():
    rng = random.Random(20261216)
    fast = VM()
    # The same code once more with the debugger stopping at every instruction, so the locals
    # and stacks of hostile code are shown to Python too.
    stepped = VM()
    stepped.set_debug_callback(lambda position, local_names, call_stack: 2)
    stepped.add_debug_breakpoint(0)
    outcomes = {"ran": 0, "refused": 0, "failed": 0}
    for _ in range(10_000):
        bytecode, constants = mutant(rng)
        if not runs_to_an_end(bytecode):
            try:
                _zolt.CodeObject(bytecode, constants, (), 0, (), {}, 0, (), "simple", (), -1, None)
            except (ValueError, TypeError, OverflowError):
                pass
            continue
        for vm in (fast, stepped):
            try:
                vm.execute_simple(bytecode, constants)
                outcomes["ran"] += 1
            except (ValueError, TypeError, OverflowError) as error:
                refused = "invalid code object" in str(error) or "bytecode[" in str(error)
                outcomes["refused" if refused else "failed"] += 1
            except (Exception, SystemExit):
                outcomes["failed"] += 1
    # The mutants reach every outcome: refused by the verifier, failing in the run, and running.
    assert all(count > 100 for count in outcomes.values()), outcomes
    # Both VMs still run ordinary code.
    for vm in (fast, stepped):
        assert vm.execute_simple(SEEDS[0], (2, 3)) == 5
