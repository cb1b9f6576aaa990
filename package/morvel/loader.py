"""Loading source modules of the language for the `import` builtin.

`ModuleLoader(context).load_morvel_module(path, module_name=...)` runs a .mrv file on a pipeline
of its own, with its source path set (so its own relative imports and `META.file` work), and
gives back a module object whose attributes are the module's exports: the names listed in its
`META.exports` when it sets them, else every global the module defined whose name does not
begin with "_".

Exported functions are wrapped as `ModuleFunction`: a call runs on the module's own pipeline,
so the function sees the module's globals (its helpers and constants), not the importer's.
"""

from __future__ import annotations

import os
import sys

# threading.local itself; importing threading for it costs every run that sets up a program
# (all of them) its thread machinery.
from _thread import _local as _thread_local

# The types module's ModuleType and SimpleNamespace, taken as that module takes them: importing
# it would cost every run that sets up a program (all of them) memory for names none of them use.
ModuleType = type(sys)
SimpleNamespace = type(sys.implementation)

# Bounds a chain of modules importing modules, so a runaway chain fails cleanly long before the
# native stack could run out.
MAX_IMPORT_DEPTH = 64

_loading = _thread_local()


def _loading_stack() -> list[str]:
    stack = getattr(_loading, "stack", None)
    if stack is None:
        stack = _loading.stack = []
    return stack


class ModuleLoader:
    """Source-module loader of one host. Each path is run once per loader.

    The context (whose `globals` shows the importing program's globals) is not kept: the loader
    lives inside those globals as part of the import builtin, and holding them from here would
    keep the program alive for ever."""

    def __init__(self, context):
        del context
        self._modules: dict[str, ModuleType] = {}

    def load_morvel_module(self, path: str, module_name: str | None = None) -> ModuleType:
        key = os.path.realpath(path)
        if key in self._modules:
            return self._modules[key]
        name = module_name if module_name is not None else os.path.splitext(os.path.basename(path))[0]
        stack = _loading_stack()
        if key in stack:
            chain = " -> ".join([*stack[stack.index(key):], key])
            raise ImportError(f"circular import of module '{name}': {chain}")
        if len(stack) >= MAX_IMPORT_DEPTH:
            raise ImportError(f"import of module '{name}' nested too deeply (more than {MAX_IMPORT_DEPTH} levels)")
        with open(path, encoding="utf-8") as source:
            text = source.read()
        stack.append(key)
        try:
            module = self._run(text, path, name)
        finally:
            stack.pop()
        self._modules[key] = module
        return module


    def _run(self, text: str, path: str, name: str) -> ModuleType:
        """Runs the module's text; a loader of another executor runs it there."""
        return _run_module(text, path, name)


class _Call:
    """One call handed to a module's pipeline. The program reads its fields by attribute, so the
    function and the arguments reach the module's VM as Python objects and are turned into the
    VM's own words there, against the module's function table."""

    def __init__(self, function, args, kwargs):
        self.fn = function
        self.args = args
        self.kwargs = kwargs


class _ForeignFunction:
    """A function of another program passed into a module function: called through Python, so
    it runs its own code and is never taken for one of the module's functions."""

    def __init__(self, function):
        self._function = function

    def __call__(self, *args, **kwargs):
        return self._function(*args, **kwargs)


class ModuleFunction:
    """A function of an imported module, called on the module's own pipeline.

    The call runs inside a call of the module's trampoline, a function of the language that
    calls its argument: when that call ends it puts the caller's tables back on this thread. A
    run on another pipeline leaves that pipeline's tables current, and the calling program would
    otherwise read its own function words against the module's function table."""

    def __init__(self, pipeline, trampoline, function, name: str):
        self._pipeline = pipeline
        self._trampoline = trampoline
        self._function = function
        self.__name__ = name

    def __call__(self, *args, **kwargs):
        for key in kwargs:
            if not key.isidentifier():
                raise TypeError(f"{self.__name__}() got an invalid keyword argument name {key!r}")
        from morvel import _zolt

        def crossing(value):
            return _ForeignFunction(value) if isinstance(value, _zolt.VMFunction) else value

        call = _Call(self._function, [crossing(a) for a in args], {k: crossing(v) for k, v in kwargs.items()})
        passed = [f"__morvel_call.args[{index}]" for index in range(len(args))]
        passed += [f'{key} = __morvel_call.kwargs["{key}"]' for key in kwargs]
        source = f"__morvel_call.fn({', '.join(passed)})"

        def run():
            self._pipeline.set_global("__morvel_call", call)
            # Boxed, so the result crosses the trampoline as one Python object. The module's own
            # text stays the one its errors are shown in.
            return [self._pipeline.execute_keeping_source(source)]

        result = self._trampoline(run)[0]
        if isinstance(result, _zolt.VMFunction):
            return ModuleFunction(self._pipeline, self._trampoline, result, result.name)
        return result

    def __repr__(self):
        return f"<ModuleFunction {self.__name__}>"


def module_exports(names: dict, preset: dict) -> dict:
    """The names a module gives its importers: what its META exports, else every public name
    it bound itself (not the ones it was handed in `preset`)."""
    meta = names.get("META")
    exported = meta.resolve_exports(names) if meta is not None else None
    if exported is None:
        exported = {
            key: value
            for key, value in names.items()
            if not key.startswith("_") and key != "META" and not (key in preset and preset[key] is value)
        }
    return exported


def _make_trampoline(pipeline):
    from morvel import _zolt

    code = pipeline.execute_keeping_source("(thunk) => { thunk() }").vm_code
    # A context of its own: called outside any run, it needs no full host.
    return _zolt.VMFunction(code, None, SimpleNamespace(globals={}))


def _run_module(text: str, path: str, name: str) -> ModuleType:
    # Imported here: every host's set-up imports this module, also where no engine module can be
    # imported by name (an embedding that links the engine itself).
    from morvel import _zolt

    pipeline = _zolt.Pipeline()
    pipeline.set_source_path(path)
    # The names a fresh program already has, so that only what the module defined is exported.
    pipeline.execute("None")
    preset: dict = {}
    pipeline.export_globals(preset)
    pipeline.execute(text)
    names: dict = {}
    pipeline.export_globals(names)
    module = ModuleType(name)
    module.__file__ = path
    exported = module_exports(names, preset)
    trampoline = _make_trampoline(pipeline)
    for key, value in exported.items():
        if isinstance(value, _zolt.VMFunction):
            value = ModuleFunction(pipeline, trampoline, value, key)
        setattr(module, key, value)
    return module
