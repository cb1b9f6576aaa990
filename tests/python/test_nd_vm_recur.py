"""The ND recursion classes as the engine module exposes them: names, documentation, and
objects that only the engine makes."""

import pytest

from morvel import _zolt

CLASS_DOCS = {
    "NDVmDecl": (
        "Standalone ND declaration wrapper.\n\n"
        "Created by the VM when encountering `f = ~~lambda` in standalone mode\n"
        "(no context available for NDDeclaration). Calling `f(seed)` invokes\n"
        "`lambda(seed, recur)` via an NDVmRecur handle."
    ),
    "NDVmRecur": (
        "Recur handle for standalone ND recursion.\n\n"
        "Passed as second arg to ND lambdas. Calling `recur(value)` re-invokes\n"
        "the lambda with `(value, self)`. Includes memoization cache and depth guard."
    ),
}

CLASS_DOC_OPENINGS = {
    "NDParallelDecl": "Thread-safe ND declaration wrapper for parallel broadcast.",
    "NDParallelRecur": "Thread-safe recur handle for parallel ND recursion.",
}

ALL_CLASSES = [*CLASS_DOCS, *CLASS_DOC_OPENINGS]


@pytest.mark.parametrize("name", ALL_CLASSES)
def test_the_classes_belong_to_the_engine_module(name):
    cls = getattr(_zolt, name)
    assert isinstance(cls, type)
    assert cls.__module__ == "morvel._zolt"
    assert cls.__name__ == name
    assert name in _zolt.__all__


@pytest.mark.parametrize("name, doc", CLASS_DOCS.items())
def test_the_standalone_pair_documents_its_contract(name, doc):
    assert getattr(_zolt, name).__doc__ == doc


@pytest.mark.parametrize("name, opening", CLASS_DOC_OPENINGS.items())
def test_the_parallel_pair_documents_its_locking(name, opening):
    doc = getattr(_zolt, name).__doc__
    assert doc.startswith(opening)
    assert "lock" in doc and "atomic" in doc


@pytest.mark.parametrize("name", ALL_CLASSES)
@pytest.mark.parametrize("args", [(), (lambda n, r: n,), (lambda n, r: n, True)])
def test_python_cannot_construct_them(name, args):
    with pytest.raises(TypeError):
        getattr(_zolt, name)(*args)

