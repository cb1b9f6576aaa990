"""PyVMContext: the holder of what VM callbacks receive."""

import pytest


def test_vm_context_is_a_sealed_holder():
    from morvel._zolt import PyVMContext

    context = PyVMContext(1, 2)
    assert context.set_registry("first") is None
    context.set_registry(None)
    assert PyVMContext(locals={}, globals={}) is not None
    assert not [name for name in dir(context) if name in ("locals", "globals", "registry")]
    with pytest.raises(TypeError):
        PyVMContext(1)
    with pytest.raises(TypeError):
        context.set_registry()
    with pytest.raises(TypeError):
        type("Sub", (PyVMContext,), {})
