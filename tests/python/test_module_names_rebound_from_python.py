"""A module name a definition bound for the functions of its block, set from Python between runs
(a builtin, a Python function, a class) through a Pipeline or a VM's context dict, is what those
functions call in the next run, also from a function nested in one and after warm reads; a
definition in a later run binds it back."""

import types

import pytest

from morvel._zolt import VM, Pipeline

DEFINE = (
    "read = (w) => { h(w) }\n"
    "h = (x) => { -1 }\n"
    "deep = (w) => {\n  inner = () => { h(w) }\n  inner()\n}\n"
    "warm = (w) => {\n  i = 0\n  while i < 3 {\n    read(w)\n    i = i + 1\n  }\n  read(w)\n}\n"
)


class Wrapped:
    def __init__(self, w):
        self.w = w

    def __eq__(self, other):
        return isinstance(other, Wrapped) and other.w == self.w


# (what Python sets h to, what a call of it with "abc" gives)
FROM_PYTHON = {
    "builtin": (len, 3),
    "python_function": (lambda w: w.upper(), "ABC"),
    "class": (Wrapped, Wrapped("abc")),
}


@pytest.mark.parametrize("kind", sorted(FROM_PYTHON))
def test_functions_of_the_block_call_what_python_set_between_runs(kind):
    value, called = FROM_PYTHON[kind]
    pipeline = Pipeline()
    assert pipeline.execute(DEFINE + 'warm("abc")') == -1
    pipeline.set_global("h", value)
    assert pipeline.execute("h") is value, "the module level reads it too"
    assert pipeline.execute('[read("abc"), deep("abc"), warm("abc")]') == [called, called, called]
    # A definition in a later run binds the name back for the same functions.
    assert pipeline.execute('h = (x) => { -2 }\n[read("abc"), deep("abc"), warm("abc")]') == [-2, -2, -2]
    pipeline.inject_globals({"h": value})
    assert pipeline.execute('warm("abc")') == called


def ops(source):
    pipeline = Pipeline()
    pipeline.prepare(source)
    return pipeline.prepared_ir_to_op()


@pytest.mark.parametrize("kind", sorted(FROM_PYTHON))
def test_functions_of_the_block_call_what_python_put_in_the_context_dict(kind):
    value, called = FROM_PYTHON[kind]
    vm = VM()
    context = types.SimpleNamespace(globals={})
    vm.set_context(context)
    assert vm.compile_and_run(ops(DEFINE + 'warm("abc")')) == -1
    context.globals["h"] = value
    assert vm.compile_and_run(ops('[read("abc"), deep("abc"), warm("abc")]')) == [called, called, called]
    assert vm.compile_and_run(ops('h = (x) => { -2 }\n[read("abc"), deep("abc"), warm("abc")]')) == [-2, -2, -2]
    context.globals["h"] = value
    assert vm.compile_and_run(ops('warm("abc")')) == called
