"""NDFuture and NDState: states moved only by explicit calls, the result of each state, the
dependency graph in shared lists, the four state singletons, and the thread binding."""

import concurrent.futures
import threading

import pytest

from helper_threads import error_on_thread
from morvel._zolt import NDFuture, NDState


def test_a_new_future_is_pending_and_empty():
    future = NDFuture()
    assert repr(future) == "NDFuture(PENDING)"
    assert (future.is_ready(), future.is_done()) == (True, False)
    assert future.state is NDState.PENDING
    assert (future.value, future.exception, future.task, future.py_future) == (None, None, None, None)
    assert future.dependencies == [] and future.dependents == [] and future.dependencies is not future.dependents
    with pytest.raises(RuntimeError, match=r"^NDFuture not completed \(state=PENDING\)$"):
        future.result()


def test_the_dependencies_list_is_shared_not_copied():
    given = []
    assert NDFuture(dependencies=given).dependencies is given
    with pytest.raises(TypeError, match="dependencies"):
        NDFuture(None, (1,))


@pytest.mark.parametrize(
    "steps, state, value, exception_type, text",
    [
        ([("set_result", None)], NDState.COMPLETED, None, None, "NDFuture(COMPLETED, value=None)"),
        ([("set_result", 5), ("set_exception", KeyError)], NDState.FAILED, None, type, "NDFuture(FAILED, exc=<class 'KeyError'>)"),
        ([("set_exception", KeyError), ("set_result", 5)], NDState.COMPLETED, 5, None, "NDFuture(COMPLETED, value=5)"),
        ([("set_result", 5), ("set_running",)], NDState.RUNNING, 5, None, "NDFuture(RUNNING)"),
    ],
)
def test_each_setter_moves_to_its_state_from_any_state(steps, state, value, exception_type, text):
    future = NDFuture()
    for name, *args in steps:
        getattr(future, name)(*args)
    assert future.state is state and future.state == int(state)
    assert future.value == value
    assert (future.exception is None) == (exception_type is None)
    assert repr(future) == text


def test_a_failed_future_raises_what_it_holds():
    error = ValueError("x")
    future = NDFuture()
    future.set_exception(error)
    assert repr(future) == "NDFuture(FAILED, exc=ValueError('x'))"
    with pytest.raises(ValueError) as raised:
        future.result()
    assert raised.value is error
    future.set_exception(KeyError)
    with pytest.raises(KeyError):
        future.result()
    future.set_exception("text")
    with pytest.raises(TypeError, match="^exceptions must derive from BaseException$"):
        future.result()


def test_readiness_follows_the_dependencies():
    a, b = NDFuture(), NDFuture()
    a.add_dependency(b)
    a.add_dependency(b)
    assert a.dependencies == [b] and b.dependents == [a]
    assert not a.is_ready()
    b.set_result(1)
    assert a.is_ready()
    b.set_exception(ValueError())
    assert not a.is_ready()
    b.set_result(2)
    a.set_running()
    assert not a.is_ready()


def test_a_pending_future_waits_on_its_python_future():
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        release = threading.Event()
        future = NDFuture(task=("seed", "lambda"))
        future.py_future = pool.submit(lambda: release.wait(5) and 42)
        with pytest.raises(concurrent.futures.TimeoutError):
            future.result(0.01)
        with pytest.raises(TypeError, match="timeout"):
            future.result(None)
        release.set()
        assert future.result(-5) == 42
        # Fetching through the Python future does not change the state.
        assert future.state is NDState.PENDING and future.task == ("seed", "lambda")


def test_writable_attributes_refuse_deletion():
    future = NDFuture()
    future.value = 3
    assert future.value == 3 and future.state is NDState.PENDING
    for name in ("value", "task", "py_future"):
        with pytest.raises(AttributeError, match="can't delete attribute"):
            delattr(future, name)
    with pytest.raises(AttributeError):
        future.state = NDState.RUNNING


def test_states_are_singletons_compared_with_ints_and_not_hashable():
    assert NDState.FAILED is NDState.FAILED and int(NDState.FAILED) == 3
    assert repr(NDState.RUNNING) == "NDState.RUNNING"
    assert NDState.RUNNING == 1 and NDState.RUNNING != 2 and NDState.PENDING != "PENDING"
    with pytest.raises(TypeError):
        NDState.PENDING < NDState.RUNNING
    with pytest.raises(TypeError):
        {NDState.PENDING}
    with pytest.raises(TypeError):
        NDState()


def test_a_future_belongs_to_its_thread():
    future = NDFuture()
    assert "_zolt::nd::future::NDFuture is unsendable" in str(error_on_thread(future.is_done))
