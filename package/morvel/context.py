"""The execution context of a morvel program.

``Context`` is the context object the host package hands to the engine: the tree-walking
executor, AST-mode functions and the runtime reach its members by attribute name. Everything
the engine relies on (``globals``, ``locals``, ``_extensions``, the scope methods, ``_init_jit``)
comes from the engine's ``ContextBase``; instances carry their own ``__dict__`` for the
attributes that callers add (``_registry``, ``_pending_super``, pragma settings).
"""

from morvel._zolt import ContextBase


class Context(ContextBase):
    """Execution context of a morvel program: globals, scopes (``locals``) and runtime state."""


__all__ = ["Context"]
