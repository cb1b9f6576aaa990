"""VMFunction: functions of the language as Python callables, and back."""

import pytest

from morvel._zolt import Pipeline, VMFunction


@pytest.fixture
def pipeline():
    return Pipeline()


def test_a_function_leaves_the_vm_as_a_named_callable(pipeline):
    square = pipeline.execute("sq = (x) => { x * x }\nsq")
    assert isinstance(square, VMFunction)
    assert square.name == "sq" and repr(square) == "<VMFunction sq>"
    assert square(7) == 49
    assert square(3, unused=1) == 9, "a keyword that names no parameter is ignored, as in the language"
    # A top-level function captured nothing; its closure shows as an empty ClosureScope.
    assert repr(square.closure_scope) == "<ClosureScope captured=[]>"
    assert VMFunction(square.vm_code).name == "sq"
    with pytest.raises(TypeError):
        VMFunction(42)


GREET = 'greet = (name, greeting = "hello") => { f"{greeting}, {name}" }'


@pytest.mark.parametrize("args, kwargs, expected", [
    (("ann",), {}, "hello, ann"),
    (("ann",), {"greeting": "yo"}, "yo, ann"),
    ((), {"greeting": "hey", "name": "cy"}, "hey, cy"),
    (("ann",), {"name": "bo"}, "hello, bo"),
    (("ann",), {"elsewhere": 1}, "hello, ann"),
])
def test_keywords_from_python_bind_as_the_same_call_in_the_language(pipeline, args, kwargs, expected):
    greet = pipeline.execute(GREET + "\ngreet")
    assert greet(*args, **kwargs) == expected
    written = ", ".join([repr(a) for a in args] + [f"{k} = {v!r}" for k, v in kwargs.items()])
    assert pipeline.execute(f"greet({written})") == expected


@pytest.mark.parametrize("args, kwargs, missing", [
    ((1,), {}, "b"),
    ((), {"b": 2}, "a"),
    ((1,), {"a": 5}, "b"),
    ((), {"c": 3}, "a"),
])
def test_a_required_parameter_left_out_by_python_fails_the_call(pipeline, args, kwargs, missing):
    add = pipeline.execute("add = (a, b, c = 0) => { a + b + c }\nadd")
    with pytest.raises(RuntimeError, match=f"^TypeError: Missing required argument: '{missing}'$"):
        add(*args, **kwargs)
    assert add(1, b=2) == 3
    assert add(1, 2, c=None) == 3, "a None for a parameter with a default takes the default"


def test_python_calls_back_into_the_running_program_and_sees_its_globals(pipeline):
    source = """
total = 0
add = (x) => {
  total = total + x
  total
}
seen = list(*map(add, [1, 2, 3]))
"""
    pipeline.execute(source)
    assert pipeline.execute("seen") == [1, 3, 6], "every callback of the run shares its globals"
    assert pipeline.execute("total") == 6
    assert pipeline.execute("sorted([3, 1, 2], key = (v) => { -v })") == [3, 2, 1]


def test_a_function_made_inside_a_callback_stays_valid_in_the_caller(pipeline):
    source = """
make = (n) => { (x) => { x + n } }
adders = list(*map(make, [10, 20]))
adders[1](5)
"""
    assert pipeline.execute(source) == 25


def test_a_function_comes_back_as_the_same_function(pipeline):
    square = pipeline.execute("sq = (x) => { x * x }\nsq")
    pipeline.set_global("again", square)
    assert pipeline.execute("again is sq") is True
    assert pipeline.execute("again(5)") == 25


def test_called_outside_any_run_a_function_keeps_the_globals_it_was_made_in(pipeline):
    uses_global = pipeline.execute("outer = 5\nf = () => { len([1, 2]) + outer }\nf")
    assert uses_global() == 7
    pipeline.execute("outer = 6")
    assert uses_global() == 8, "its scope is the program's globals, not a copy"
    unknown = pipeline.execute("g = () => { never_defined }\ng")
    with pytest.raises(RuntimeError, match="name 'never_defined' is not defined"):
        unknown()


def test_errors_inside_a_called_function_are_runtime_errors(pipeline):
    failing = pipeline.execute("bad = (x) => { x / 0 }\nbad")
    with pytest.raises(RuntimeError, match="ZeroDivisionError: division by zero"):
        failing(1)


def test_a_context_supplies_the_globals_of_a_call(pipeline):
    class Context:
        globals = {"base": 100, 7: "skipped"}

    function = pipeline.execute("h = (x) => { base + x }\nh")
    with_context = VMFunction(function.vm_code, None, Context())
    assert with_context(1) == 101

    class NotADict:
        globals = [("base", 1)]

    with pytest.raises(RuntimeError, match="name 'base' is not defined"):
        VMFunction(function.vm_code, None, NotADict())(1)


def test_a_function_of_another_pipeline_stays_itself():
    first, second = Pipeline(), Pipeline()
    inc = first.execute("inc = (x) => { x + 1 }\ninc")
    second.execute("big = (x) => { x * 1000 }")
    second.set_global("inc", inc)
    # Index 0 of the second pipeline's table is `big`: the foreign function must not become it.
    assert second.execute("inc(2)") == 3



def test_a_function_of_another_pipeline_calls_its_own_helpers():
    library, program = Pipeline(), Pipeline()
    twice = library.execute("helper = (x) => { x * 2 }\ntwice = (x) => { helper(x) + helper(x) }\ntwice")
    program.execute("unrelated = (x) => { x - 1000 }")
    program.set_global("twice", twice)
    # Index 0 of the program's own table is `unrelated`; the library function must reach its helper.
    assert program.execute("twice(5)") == 20
    assert program.execute("list(*map(twice, [1, 2]))") == [4, 8]
