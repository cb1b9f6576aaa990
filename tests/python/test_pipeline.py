"""Pipeline: source text run end to end, globals kept between runs, errors as Python exceptions."""

import sys

import pytest

from helper_threads import error_on_thread, run_on_thread
from morvel._zolt import Pipeline


@pytest.fixture
def pipeline():
    return Pipeline()


def test_globals_persist_between_runs_until_reset(pipeline):
    assert pipeline.execute("x = 20") == 20
    assert pipeline.execute("x + 22") == 42
    pipeline.reset()
    with pytest.raises(RuntimeError, match="name 'x' is not defined"):
        pipeline.execute("x + 1")


def test_results_come_back_as_python_objects(pipeline):
    assert pipeline.execute("2 ** 100") == 2**100
    assert pipeline.execute('"ab" * 3') == "ababab"
    assert pipeline.execute("[1, 2.5, None, True]") == [1, 2.5, None, True]
    assert pipeline.execute("7 / 2") == 3.5
    assert pipeline.execute("None") is None


def test_a_failed_run_keeps_the_globals_it_made(pipeline):
    with pytest.raises(RuntimeError, match="division by zero"):
        pipeline.execute("kept = 5\nkept / 0")
    assert pipeline.execute("kept") == 5


def test_runtime_errors_carry_a_snippet_of_the_failing_line(pipeline):
    with pytest.raises(RuntimeError) as raised:
        pipeline.execute("a = 1\nb = a + missing\n")
    message = str(raised.value)
    first, _, snippet = message.partition("\n")
    assert first == "NameError: name 'missing' is not defined"
    assert "2 | b = a + missing" in snippet


def test_syntax_errors_are_runtime_errors_from_execute_and_syntax_errors_from_check(pipeline):
    with pytest.raises(RuntimeError) as from_execute:
        pipeline.execute("x = (")
    with pytest.raises(SyntaxError) as from_check:
        pipeline.check("x = (")
    assert str(from_execute.value) == from_check.value.msg
    assert pipeline.check("y = 1") is None


def test_execute_quiet_of_an_empty_program_is_none_and_runs_several_statements_as_one_block(pipeline):
    assert pipeline.execute_quiet("") is None
    assert pipeline.execute_quiet("# only a comment\n") is None
    assert pipeline.execute_quiet("q = 2\nq * 21") == 42


def test_prepared_programs_run_again_on_the_same_globals(pipeline):
    with pytest.raises(RuntimeError, match=r"^No prepared IR\. Call prepare\(\) first\.$"):
        pipeline.execute_prepared()
    pipeline.execute("n = 0")
    pipeline.prepare("n = n + 1")
    assert pipeline.execute_prepared() == 1
    assert pipeline.execute_prepared() == 2
    with pytest.raises(RuntimeError):
        pipeline.prepare("n = (")
    assert pipeline.execute_prepared() == 3, "a failing prepare keeps the prepared program"


@pytest.mark.parametrize(
    "method, argument, error",
    [
        ("set_tco_override", 1, TypeError),
        ("set_optimize_override", "yes", TypeError),
        ("set_jit_threshold", -1, OverflowError),
        ("set_jit_threshold", 4294967296, OverflowError),
        ("set_jit_enabled", 1, TypeError),
        ("set_nd_mode", 3, TypeError),
        ("set_source_path", None, TypeError),
    ],
)
def test_setters_refuse_arguments_of_the_wrong_kind(pipeline, method, argument, error):
    with pytest.raises(error):
        getattr(pipeline, method)(argument)


def test_setters_accept_their_edges(pipeline):
    pipeline.set_jit_threshold(4294967295)
    pipeline.set_tco_override(None)
    pipeline.set_tco_override(False)
    pipeline.set_optimize_override(True)
    pipeline.set_nd_mode("thread")
    pipeline.set_nd_memoize(False)
    assert pipeline.execute("1 + 1") == 2


def test_a_pipeline_is_bound_to_the_thread_that_made_it(pipeline):
    error = error_on_thread(pipeline.execute, "1")
    assert "_zolt::pipeline::PyPipeline is unsendable, but sent to another thread" in str(error)


def test_a_pipeline_dropped_on_another_thread_is_reported_and_not_freed():
    # Made on a helper thread, dropped here: the binding layer keeps it rather than free it on
    # the wrong thread, and says so.
    made = run_on_thread(lambda: Pipeline())
    reports = []
    previous = sys.unraisablehook
    sys.unraisablehook = lambda report: reports.append((report.exc_type, str(report.exc_value)))
    try:
        del made
    finally:
        sys.unraisablehook = previous
    assert reports == [
        (RuntimeError, "_zolt::pipeline::PyPipeline is unsendable, but is being dropped on another thread")
    ]


def test_reading_globals_of_a_fresh_pipeline_creates_nothing(pipeline):
    assert pipeline.get_global("anything") is None
    exported = {}
    pipeline.export_globals(exported)
    assert exported == {}
    assert pipeline.get_last_error_context() is None


def test_globals_set_from_python_are_seen_by_programs_and_keep_their_place(pipeline):
    pipeline.set_global("x", 1)
    assert pipeline.execute("x + 1") == 2
    pipeline.execute("y = 5")
    pipeline.set_global("x", 10)
    exported = {}
    pipeline.export_globals(exported)
    names = list(exported)
    assert names.index("x") < names.index("y"), "re-setting keeps the place"
    assert exported["x"] == 10 and exported["y"] == 5
    assert "print" in exported and exported["True"] is True


def test_inject_globals_skips_keys_that_are_not_text(pipeline):
    pipeline.inject_globals({1: "a", "b": 2})
    assert pipeline.get_global("b") == 2
    assert pipeline.execute("b * 3") == 6


def test_the_last_error_context_is_taken_once(pipeline):
    with pytest.raises(RuntimeError):
        pipeline.execute("a = 1\nnope")
    context = pipeline.get_last_error_context()
    assert list(context) == ["error_type", "message", "start_byte", "call_stack"]
    assert context["error_type"] == "NameError"
    assert context["start_byte"] == 6
    assert isinstance(context["call_stack"], list)
    assert pipeline.get_last_error_context() is None


class Recorder:
    def __init__(self):
        self.calls = []

    def parse(self, text):
        self.calls.append(("parse", text))
        return "parsed"

    def execute(self):
        self.calls.append(("execute",))
        return "done"


def test_process_input_stops_at_its_level():
    from morvel._zolt import TreeNode, process_input

    assert isinstance(process_input(Recorder(), "x = 1", 0), TreeNode)
    with pytest.raises(SyntaxError):
        process_input(Recorder(), "1 +", 0)

    recorder = Recorder()
    assert process_input(recorder, "x = 1", 2) == "parsed"
    assert recorder.calls == [("parse", "x = 1")]
    recorder = Recorder()
    assert process_input(recorder, "x = 1") == "done"
    assert recorder.calls == [("parse", "x = 1"), ("execute",)]

    with pytest.raises(ValueError, match=r"^Invalid parsing level: 7\. Must be 0-3$"):
        process_input(Recorder(), "x", 7)
    with pytest.raises(OverflowError):
        process_input(Recorder(), "x", 256)
    with pytest.raises(TypeError):
        process_input(Recorder(), "x", "3")



def test_the_globals_proxy_shows_and_changes_the_programs_globals(pipeline):
    view = pipeline.globals()
    pipeline.execute("x = 5")
    assert view["x"] == 5
    view["y"] = 7
    assert pipeline.execute("x + y") == 12
    pipeline.reset()
    assert view["y"] == 7, "the proxy keeps the old globals alive"
    assert pipeline.get_global("y") is None


def test_meta_records_the_source_path(pipeline):
    assert pipeline.execute("META.main") is True
    pipeline.set_source_path("programs/demo.mrv")
    assert pipeline.execute("META.file") == "programs/demo.mrv"


def test_freeze_and_thaw_are_builtins(pipeline):
    assert pipeline.execute('thaw(freeze([1, "two", tuple(3, 4)]))') == [1, "two", (3, 4)]
    assert pipeline.execute("RUNTIME.smallint_max") == 2**46 - 1


def test_a_pipeline_run_from_a_callback_leaves_the_outer_run_its_own_functions(pipeline):
    def run_another_program():
        Pipeline().execute("a = () => { 111 }\nb = () => { 222 }")
        return 5

    pipeline.set_global("run_another_program", run_another_program)
    pipeline.set_global("call_it", lambda function: function())
    assert pipeline.execute("f = () => { 7 }\nv = run_another_program()\ntuple(v, call_it(f))") == (5, 7)
    handed_out = pipeline.execute("g = () => { 8 }\nrun_another_program()\ng")
    assert handed_out() == 8
