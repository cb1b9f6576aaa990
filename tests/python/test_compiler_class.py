"""Compiler from Python: module bodies and function bodies of node objects to CodeObjects, their
names, parameters and defaults, argument errors, failures and re-entrant use."""

import pytest

from morvel._zolt import CodeObject, Compiler, Op, Pipeline

from code_carrier import run_carried as run

RETURN = (63, 0)
HALT = (86, 0)


def nodes(source):
    pipeline = Pipeline()
    pipeline.prepare(source)
    return pipeline.prepared_ir_to_op()


def test_class_texts():
    assert Compiler.__module__ == "morvel._zolt"
    assert Compiler.__text_signature__ == "()"
    assert "UnifiedCompiler" in Compiler.__doc__
    assert Compiler.compile.__doc__ == "Compile IR to bytecode and return PyCodeObject."
    assert Compiler.compile.__text_signature__ == "($self, node, name=None)"
    assert Compiler.compile_function.__doc__ == "Compile a function body with parameters."
    assert Compiler.compile_function.__text_signature__ == "($self, params, body, name, defaults=None)"
    with pytest.raises(TypeError):
        Compiler(1)
    with pytest.raises(TypeError):
        type("Sub", (Compiler,), {})


def test_compile_gives_a_module_body_ending_in_halt():
    made = Compiler().compile(nodes("x = 2\nx * 21"))
    assert isinstance(made, CodeObject)
    assert made.name == "<module>"
    assert made.bytecode[-1] == HALT
    assert made.complexity == len(made.bytecode) == len(made.line_table)
    assert run(made) == 42


def test_the_name_replaces_the_module_name_and_is_forgotten_by_the_next_compile():
    compiler = Compiler()
    program = nodes("1")
    assert compiler.compile(program, "main").name == "main"
    assert compiler.compile(program).name == "<module>"
    compiler.compile_function(["a"], nodes("a")[0], "f")
    assert compiler.compile(program).name == "<module>"
    assert compiler.compile(program, name=None).name == "<module>"


def test_compile_function_binds_parameters_defaults_and_returns_the_body_value():
    compiler = Compiler()
    made = compiler.compile_function(["a", "b"], nodes("a - b")[0], "f", [1])
    assert (made.name, made.nargs, made.varnames[:2], made.defaults, made.vararg_idx) == ("f", 2, ("a", "b"), (1,), -1)
    assert made.slotmap["a"] == 0 and made.slotmap["b"] == 1
    assert made.bytecode[-1] == RETURN
    assert run(made, 10, 3) == 7
    assert run(made, 10) == 9
    assert compiler.compile_function(("x",), nodes("x")[0], "g").varnames[0] == "x"


def test_a_function_body_keeps_constants_that_have_no_literal_form():
    marker = object()
    made = Compiler().compile_function([], marker, "f")
    assert marker in made.constants
    assert run(made) is marker


def test_defaults_are_converted_in_order_and_may_be_any_object():
    marker = object()
    made = Compiler().compile_function(["a", "b", "c"], nodes("a")[0], "f", [marker, 2 ** 70])
    assert made.defaults[0] is marker and made.defaults[1] == 2 ** 70


@pytest.mark.parametrize("call, argument", [
    (lambda c: c.compile_function("ab", 1, "f"), "params"),
    (lambda c: c.compile_function([1], 1, "f"), "params"),
    (lambda c: c.compile_function(5, 1, "f"), "params"),
    (lambda c: c.compile_function(["a"], 1, 5), "name"),
    (lambda c: c.compile_function(["a"], 1, "f", (1,)), "defaults"),
    (lambda c: c.compile_function(["a"], 1, "f", {}), "defaults"),
    (lambda c: c.compile(1, 5), "name"),
    (lambda c: c.compile(1, b"m"), "name"),
])
def test_arguments_of_the_wrong_kind_name_the_argument(call, argument):
    with pytest.raises(TypeError, match=f"'{argument}'"):
        call(Compiler())


def test_missing_arguments():
    with pytest.raises(TypeError):
        Compiler().compile()
    with pytest.raises(TypeError):
        Compiler().compile_function(["a"], 1)


class Call:
    """Read by the compiler as a call node (it goes by the type's name)."""

    def __init__(self, func, args, kwargs):
        self._func, self.args, self.kwargs = func, args, kwargs

    @property
    def func(self):
        return self._func() if callable(self._func) else self._func


def test_a_failed_compilation_raises_and_leaves_the_compiler_usable():
    compiler = Compiler()
    with pytest.raises(TypeError, match="dict"):
        compiler.compile(Call(1, [], [("k", 1)]))
    with pytest.raises(AttributeError):
        compiler.compile(type("Call", (), {})())
    with pytest.raises(ZeroDivisionError):
        compiler.compile(Call(lambda: 1 / 0, [], {}))
    assert run(compiler.compile(nodes("3 + 4"))) == 7


def test_a_compilation_reentered_from_a_node_object_is_refused():
    compiler = Compiler()
    inner = []

    def reenter():
        try:
            compiler.compile(1)
        except RuntimeError as error:
            inner.append(str(error))
            raise
        return 1
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        compiler.compile(Call(reenter, [], {}))
    assert inner == ["Already borrowed"]
    assert compiler.compile(nodes("5")).name == "<module>"


def test_compiled_nested_functions_are_code_objects_that_run_on_their_own():
    made = Compiler().compile(nodes("sq = (n) => { n * n }\nsq(9)"))
    (inner,) = [c for c in made.constants if isinstance(c, CodeObject)]
    assert inner.name == "sq" and inner.nargs == 1
    assert run(inner, 5) == 25
    assert run(made) == 81


def test_op_nodes_made_in_python_compile():
    made = Compiler().compile([Op(1, [2, 3])])
    assert run(made) == 5
