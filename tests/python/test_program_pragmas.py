"""A program's own pragmas on both executors: read into a PragmaContext before the program
runs, refused there with the context's errors, and handed to the executor."""

import contextlib
import io

import pytest

from morvel import _zolt
from morvel.pragmas import ProgramPragmas, pragma_records
from morvel.runner import run_source

EXECUTORS = ["vm", "ast"]

# Whether the recursions ran in this process shows in a list the lambda appends to.
RECURSIONS = """\
seen = []
count = (n, recur) => {
  seen.append(n)
  if n == 0 { 0 } else { 1 + recur(n - 1) }
}
print([3, 2].[~~ count], len(seen) > 0)
"""


def run(text, executor):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out):
        code = run_source(text, "<test>", [], stderr=err, executor=executor)
    return code, out.getvalue(), err.getvalue()


@pytest.mark.parametrize("executor", EXECUTORS)
@pytest.mark.parametrize("pragma, here", [
    ("", True),
    ('pragma("nd_mode", "sequential")\n', True),
    ('pragma("nd_mode", "thread")\n', True),
    ('pragma("nd_mode", "process")\n', False),
    # The last pragma of a kind decides.
    ('pragma("nd_mode", "process")\npragma("nd_mode", "sequential")\n', True),
])
@pytest.mark.usefixtures("no_collection_beside_pool")
def test_the_nd_mode_pragma_chooses_where_recursions_run(executor, pragma, here):
    assert run(pragma + RECURSIONS, executor) == (0, f"[3, 2] {here}\n", "")


@pytest.mark.parametrize("executor", EXECUTORS)
@pytest.mark.parametrize("pragma, message", [
    ('pragma("inline", "sometimes")', "MorvelPragmaError: Unknown inline hint: sometimes"),
    ('pragma("pure", 3)', "TypeError: 'int' object is not an instance of 'str'"),
    ('pragma("inline", True)', "TypeError: 'bool' object is not an instance of 'str'"),
])
def test_a_pragma_the_context_refuses_ends_the_program_before_it_runs(executor, pragma, message):
    code, out, err = run(f'print("ran")\n{pragma}\n', executor)
    assert (code, out, err) == (1, "", message + "\n")


@pytest.mark.parametrize("executor", EXECUTORS)
def test_the_analysis_refuses_first(executor):
    code, out, err = run('print("ran")\npragma("nd_mode", "threads")\n', executor)
    assert code == 1 and out == ""
    assert "Unknown ND mode: 'threads'. Use ND.sequential, ND.thread, or ND.process" in err


def statements_of(text):
    pipeline = _zolt.Pipeline()
    pipeline.prepare(text)
    return pipeline.prepared_ir_to_op()


def test_records_are_made_from_the_top_level_pragmas_in_order():
    text = '# first\npragma("jit", "all")\nf = () => {\n  pragma("tco", False)\n}\npragma("optimize", 2)\n'
    records = pragma_records(statements_of(text), text)
    assert [(r.type, r.directive, r.value, r.options, r.line) for r in records] == [
        (_zolt.PragmaType.Jit, "jit", "all", {}, 2),
        (_zolt.PragmaType.Optimize, "optimize", 2, {}, 6),
    ]
    pragmas = ProgramPragmas(records)
    assert (pragmas.context.jit_all, pragmas.context.optimize_level) == (True, 2)
    assert pragmas.chose(_zolt.PragmaType.Jit) and not pragmas.chose(_zolt.PragmaType.Tco)


def test_only_chosen_settings_reach_an_execution_context():
    class Context:
        nd_memoize = True
        tco_enabled = True

    context = Context()
    text = 'pragma("nd_workers", 3)\npragma("nd_mode", "process")\n'
    ProgramPragmas.of_statements(statements_of(text), text).apply_to_context(context)
    assert (context.nd_workers, context.nd_mode) == (3, "process")
    # Kinds the program did not set keep the executor's own values.
    assert context.nd_memoize is True and context.tco_enabled is True
    assert not hasattr(context, "jit_enabled")


def test_a_program_without_pragmas_gets_the_runtime_defaults():
    runtime = ProgramPragmas.of_source(_zolt.Pipeline(), "# no pragma statement\nx = 1\n").runtime()
    assert (runtime.optimize, runtime.jit) == (3, True)
    runtime = ProgramPragmas.of_source(_zolt.Pipeline(), 'pragma("debug", True)\n').runtime()
    assert (runtime.optimize, runtime.jit, runtime.debug) == (0, False, True)


def test_the_interpreter_object_applies_each_programs_pragmas():
    from morvel.interpreter import Morvel

    interpreter = Morvel()
    assert _zolt.process_input(interpreter, 'pragma("optimize", 2)\nmorvel.optimize') == 2
    assert interpreter.run('pragma("debug", True)\n[morvel.debug, morvel.optimize]') == [True, 0]
    assert interpreter.run("morvel.optimize") == 3
    with pytest.raises(Exception, match="Unknown inline hint: never ever"):
        interpreter.parse('pragma("inline", "never ever")\n')
