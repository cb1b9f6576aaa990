"""Scope names shared between a program and Python: values set from Python before a run or from
a callback while a loop runs, names a program binds, removes and binds again, and the globals a
failed run leaves behind."""

import pytest

from morvel._zolt import Pipeline


@pytest.fixture
def pipeline():
    return Pipeline()


def test_a_global_rebound_from_a_callback_is_seen_by_the_next_read_in_the_loop(pipeline):
    view = pipeline.globals()

    def bump(i):
        view["limit"] = i * 10
        return i

    pipeline.set_global("bump", bump)
    seen = pipeline.execute(
        "read = () => { limit }\n"
        "seen = []\n"
        "i = 0\n"
        "while i < 4 {\n"
        "  bump(i)\n"
        "  seen.append(read())\n"
        "  i = i + 1\n"
        "}\n"
        "seen"
    )
    assert seen == [0, 10, 20, 30]


def test_values_set_from_python_between_runs_reach_functions_of_earlier_runs(pipeline):
    pipeline.set_global("base", 1)
    pipeline.execute("f = () => { base + 1 }")
    results = []
    for value in (10, 20, 2**80):
        pipeline.set_global("base", value)
        results.append(pipeline.execute("f()"))
    assert results == [11, 21, 2**80 + 1]


def test_names_the_program_binds_are_its_own_until_it_stores_them_again(pipeline):
    view = pipeline.globals()

    def rebind(v):
        view["x"] = v
        return v

    pipeline.set_global("rebind", rebind)
    got = pipeline.execute(
        "x = 1\n"
        "rx = () => { x }\n"
        "got = []\n"
        "n = 0\n"
        "while n < 3 {\n"
        "  rebind(n + 50)\n"
        "  got.append(tuple(x, rx()))\n"
        "  n = n + 1\n"
        "}\n"
        "got"
    )
    assert got == [(1, 1)] * 3, "the VM's own binding of x comes before the host's"
    assert view["x"] == 52
    assert pipeline.execute("x = 3\nrx()") == 3
    assert view["x"] == 3, "a store in the program reaches Python at once"


def test_a_store_made_by_a_callback_reaches_the_calling_loop(pipeline):
    pipeline.set_global("call", lambda f: f())
    assert pipeline.execute(
        "y = 1\n"
        "sety = () => { y = y + 40\n  y }\n"
        "k = 0\n"
        "while k < 3 {\n"
        "  call(sety)\n"
        "  k = k + 1\n"
        "}\n"
        "y"
    ) == 121


def test_a_failed_loop_leaves_the_values_of_its_last_written_back_round(pipeline):
    with pytest.raises(RuntimeError, match="ZeroDivisionError"):
        pipeline.execute(
            "c = 0\n"
            "total = 0\n"
            "while c < 10 {\n"
            "  total = total + 100 / (5 - c)\n"
            "  c = c + 1\n"
            "}\n"
        )
    assert pipeline.get_global("c") == 5
    assert pipeline.get_global("total") == pytest.approx(100 / 5 + 100 / 4 + 100 / 3 + 100 / 2 + 100 / 1)


def test_a_name_a_block_removed_can_be_set_from_python_again(pipeline):
    assert pipeline.execute("r = { tmp = 3\n tmp + 1 }\nr") == 4
    assert pipeline.get_global("tmp") is None
    pipeline.set_global("tmp", 11)
    assert pipeline.execute("t = () => { tmp }\nt()") == 11
    pipeline.set_global("tmp", 12)
    assert pipeline.execute("t()") == 12


@pytest.mark.parametrize(
    "source, message",
    [
        ("nope_name", "NameError: name 'nope_name' is not defined"),
        ("total = 1\nf = () => { totl }\nf()", "NameError: name 'totl' is not defined"),
        ("i = 0\nwhile i < 3 { i = i + 1 }\nundefined_after_loop", "NameError: name 'undefined_after_loop'"),
    ],
)
def test_undefined_names_fail_with_their_text(pipeline, source, message):
    with pytest.raises(RuntimeError) as failure:
        pipeline.execute(source)
    assert message in str(failure.value)


def test_a_suggestion_names_the_close_global():
    from morvel.runner import run_source
    import io

    err = io.StringIO()
    code = run_source("counter = 1\nshow = () => { countr }\nshow()", "<test>", [], stderr=err)
    assert code == 1
    assert "name 'countr' is not defined" in err.getvalue()
    assert "Did you mean 'counter'?" in err.getvalue()


def test_each_program_on_one_pipeline_refreshes_its_own_slots_after_a_call(pipeline):
    assert pipeline.execute("a = 0\nx = 1\nf = () => { x = x + 1 }\nf()\nx") == 2
    assert pipeline.execute("x = x\nf()\nx") == 3, "the earlier program's slots are not this one's"
    assert pipeline.execute("b = 5\nx = x\nf()\ntuple(b, x)") == (5, 4)


def test_function_and_python_values_read_in_a_loop_follow_each_rebinding(pipeline):
    view = pipeline.globals()

    def swap(i):
        view["py_op"] = (lambda v: v * 1000) if i >= 1 else (lambda v: -v)
        return i

    pipeline.set_global("swap", swap)
    pipeline.set_global("py_op", lambda v: v)
    got = pipeline.execute(
        "inc = (v) => { v + 1 }\n"
        "dec = (v) => { v - 1 }\n"
        "op = inc\n"
        "use_dec = () => { op = dec }\n"
        "read = () => { tuple(op(10), py_op(2)) }\n"
        "got = []\n"
        "n = 0\n"
        "while n < 4 {\n"
        "  got.append(read())\n"
        "  got.append(tuple(op(20), py_op(3)))\n"
        "  if n == 1 { use_dec() }\n"
        "  swap(n)\n"
        "  n = n + 1\n"
        "}\n"
        "got"
    )
    assert got == [
        (11, 2), (21, 3),
        (11, -2), (21, -3),
        (9, 2000), (19, 3000),
        (9, 2000), (19, 3000),
    ]
