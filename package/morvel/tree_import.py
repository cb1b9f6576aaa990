"""The `import` builtin of programs whose names live in a context: the tree-walking executor's,
and the VM's on a context (the debugger's road).

Modules are found, checked against the policy and cached exactly as on the VM: by the engine's
`ImportLoader`, whose spec and protocol checks, search order and errors are the VM's. Source
modules run on the tree-walking executor (`TreeImport`) or on the VM (`ContextImport`), each in a
context of its own. Selected and wild imports bind into the importing program's
globals.
"""

from __future__ import annotations

import os
import threading
import types

from morvel import _zolt
from morvel.context import Context
from morvel.loader import ModuleLoader, module_exports


class TreeModuleLoader(ModuleLoader):
    """Runs each source module once per loader, on the tree-walking executor."""

    def _run(self, text: str, path: str, name: str) -> types.ModuleType:
        from morvel.tree_runner import TreeProgram

        program = TreeProgram(text, path)
        preset = dict(program.context.globals)
        # A module's program takes the process's registry slot while it is made; the importer
        # keeps it.
        importer = _zolt.get_global_registry()
        try:
            program.run()
        finally:
            _zolt.set_global_registry(importer)
        names = program.context.globals
        module = types.ModuleType(name)
        module.__file__ = path
        exported = module_exports(names, preset)
        for key, value in exported.items():
            setattr(module, key, value)
        return module


# The per-thread slots of module contexts that made a registry on this thread.
_registries_made_here = threading.local()


def release_module_registries() -> None:
    """Lets go of the registries that module contexts made on this thread; a thread that ends
    after its program calls it first, so that they go on the thread they belong to."""
    for own in getattr(_registries_made_here, "slots", ()):
        own.__dict__.pop("registry", None)
    _registries_made_here.slots = []


class ModuleContext(Context):
    """The names of a source module run on a VM over a context. Broadcasts and ND expressions in
    its code reach a tree-walking registry of the context's, which may be used only by the
    thread that made it: each thread that needs one makes its own."""

    def __init__(self):
        super().__init__()
        self._own = threading.local()

    @property
    def _registry(self):
        registry = getattr(self._own, "registry", None)
        if registry is None:
            registry = self._own.registry = _zolt.Registry(self)
            slots = getattr(_registries_made_here, "slots", None)
            if slots is None:
                slots = _registries_made_here.slots = []
            slots.append(self._own)
        return registry


class ContextModuleLoader(ModuleLoader):
    """Runs each source module once per loader, on a VM over a context of the module's own, as
    the importing program runs. Nothing the module keeps is bound to the importing thread (the
    pipeline that parses it goes at once), so the debugger's console may call its functions
    from its own thread, and whichever thread lets go of the program lets go of the module."""

    def _run(self, text: str, path: str, name: str) -> types.ModuleType:
        from morvel.tree_runner import builtin_globals
        from morvel.vm.executor import VMExecutor

        context = ModuleContext()
        context.globals.update(builtin_globals(path))
        context.globals["import"] = ContextImport(context, path)
        preset = dict(context.globals)
        parser = _zolt.Pipeline()
        parser.set_source_path(path)
        parser.prepare(text)
        statements = parser.prepared_ir_to_op()
        del parser
        executor = VMExecutor(None, context)
        executor.vm.set_source(text.encode(), path)
        executor.execute(statements)
        module = types.ModuleType(name)
        module.__file__ = path
        for key, value in module_exports(context.globals, preset).items():
            setattr(module, key, value)
        return module


def _selection(text):
    """(name, alias) of one selected name, "name" or "name:alias", with the VM's checks."""
    if not isinstance(text, str):
        raise TypeError(f"'{type(text).__name__}' object is not an instance of 'str'")
    if not text:
        raise ValueError("import name cannot be empty")
    name, colon, alias = text.partition(":")
    if not colon:
        alias = text
    if not name:
        raise ValueError(f"empty name in import spec '{text}'")
    if not alias:
        raise ValueError(f"empty alias in import spec '{text}'")
    return name, alias


class ContextImport:
    """`import(spec, *names, wild=False, protocol=None, caller_dir=None)` of one program.

    The engine's loader and its scratch pipeline may be used only by the thread that made them,
    so each thread that imports gets its own, made at its first import: the debugger runs the
    program on a thread of its own and evaluates the console's expressions on another."""

    module_loader_class = ContextModuleLoader

    def __init__(self, context, path: str | None):
        self._context = context
        self._directory = os.path.dirname(os.path.abspath(path)) if path else None
        self._modules = self.module_loader_class(context)
        self._own = threading.local()

    @property
    def _scratch(self):
        return self._thread_loader()[0]

    @property
    def _loader(self):
        return self._thread_loader()[1]

    def _thread_loader(self):
        made = getattr(self._own, "made", None)
        if made is None:
            scratch = _zolt.Pipeline()
            scratch.execute("None")
            # The scratch globals only give the loader its footing: names are bound here, into
            # the program's own globals.
            loader = _zolt.ImportLoader(scratch.globals(), mrv_loader=self._modules.load_morvel_module,
                                        context=self._context)
            made = self._own.made = (scratch, loader)
        return made

    def __call__(self, spec, *names, wild=False, protocol=None, caller_dir=None):
        if caller_dir is None:
            caller_dir = self._directory
        self._lend_process_globals()
        if names and wild:
            # The loader refuses the combination after checking the spec, as on the VM.
            return self._loader(spec, *names, wild=wild, protocol=protocol, caller_dir=caller_dir)
        module = self._loader(spec, protocol=protocol, caller_dir=caller_dir)
        if names:
            selections = [_selection(text) for text in names]
            values = []
            for name, _ in selections:
                try:
                    values.append(getattr(module, name))
                except AttributeError:
                    raise AttributeError(f"module '{spec}' has no attribute '{name}'") from None
            for (_, alias), value in zip(selections, values):
                self._bind(alias, value)
            return None
        if wild:
            for name in dir(module):
                if not name or name.startswith("_") or name == "META":
                    continue
                try:
                    value = getattr(module, name)
                except AttributeError:
                    continue
                self._bind(name, value)
            return None
        return module

    def _lend_process_globals(self):
        """The loader gives the sys module the importer's `argv` and `_executable`; on this
        executor those live in the context, so the loader's own globals get them first."""
        for name in ("argv", "_executable"):
            if name in self._context.globals:
                self._scratch.set_global(name, self._context.globals[name])

    def _bind(self, name, value):
        self._context.globals[name] = value
        scope = self._context.locals
        # At the top level the name is also the program's own binding, which reads come to first.
        if scope.depth() == 1:
            scope._set(name, value)


class TreeImport(ContextImport):
    """The tree-walking executor's import: source modules run on that executor too."""

    module_loader_class = TreeModuleLoader
