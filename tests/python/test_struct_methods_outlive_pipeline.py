"""Struct methods reach the program's globals without keeping them alive (the globals hold the
methods through their type, and nothing would ever free the pair), so an instance that outlives
its pipeline keeps its own methods and Python's builtins, and loses only the program's names."""

import gc

import pytest

from morvel._zolt import Pipeline

PROGRAM = """
limit = 10
struct P {
  x
  add(self) => { self.x + 1 }
  shown(self) => { str(self.x) }
  capped(self) => { if self.x > limit { limit } else { self.x } }
}
P(12)
"""


def test_methods_see_the_globals_while_the_pipeline_lives():
    pipeline = Pipeline()
    instance = pipeline.execute(PROGRAM)
    assert (instance.add(), instance.shown(), instance.capped()) == (13, "12", 10)


def test_an_instance_outliving_its_pipeline_keeps_its_methods():
    pipeline = Pipeline()
    instance = pipeline.execute(PROGRAM)
    pipeline.reset()
    del pipeline
    gc.collect()
    assert (instance.add(), instance.shown()) == (13, "12")
    with pytest.raises(RuntimeError, match="limit"):
        instance.capped()
