"""`VMExecutor`: runs a parsed program (node objects) on an engine `VM` whose names live in a
context's `globals`, the road the debugger takes."""

from __future__ import annotations

from morvel import _zolt


class VMWrapper:
    """The engine VM of one executor (`_vm`) and the program text its error reports quote."""

    def __init__(self, context):
        self._vm = _zolt.VM()
        self._vm.set_context(context)

    def set_source(self, source: bytes, filename: str) -> None:
        text = source.decode() if isinstance(source, (bytes, bytearray)) else str(source)
        self._vm.set_source(text, filename)


class VMExecutor:
    def __init__(self, registry, context):
        self.registry = registry
        self.context = context
        self.vm = VMWrapper(context)

    def execute(self, code):
        """Compiles the program and runs it; the program's result, or its error raised."""
        compiled = _zolt.Compiler().compile(code, "<module>")
        return self.vm._vm.execute(compiled)

    def execute_on_own_thread(self, code):
        """`execute` on a thread of the program's own (the debugger's): the tree-walking
        registry that broadcasts and ND expressions reach through the context may be used only
        by the thread that made it, so this thread makes one for the run and drops it, and
        the registries its source modules made here with it."""
        from morvel.tree_import import release_module_registries

        previous = getattr(self.context, "_registry", None)
        self.context._registry = _zolt.Registry(self.context)
        try:
            return self.execute(code)
        finally:
            self.context._registry = previous
            # Those of the modules the program imported go too.
            release_module_registries()
