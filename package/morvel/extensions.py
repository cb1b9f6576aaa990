"""Python modules that extend a program when imported.

A Python module imported by a program may set `__morvel_extension__` to a dict. After the module
is loaded the engine calls `load_extension(module, ctx)`: the extension is recorded in
`ctx._extensions` under its name (the dict's "name", else the module's name), and the mapping
under "exports", when given, is written into the importing program's globals (`ctx.globals`).
"""

from __future__ import annotations

from collections.abc import Mapping


class Extension:
    """What is known of one loaded extension."""

    def __init__(self, name: str, module_name: str, exports: tuple[str, ...]):
        self.name = name
        self.module_name = module_name
        self.exports = exports

    def to_dict(self) -> dict:
        return {"name": self.name, "module": self.module_name, "exports": list(self.exports)}


def load_extension(module, ctx) -> None:
    descriptor = getattr(module, "__morvel_extension__", None)
    if not isinstance(descriptor, dict):
        raise TypeError("__morvel_extension__ must be a dict")
    module_name = getattr(module, "__name__", "")
    name = descriptor.get("name", module_name)
    if not isinstance(name, str) or not name:
        raise TypeError("__morvel_extension__['name'] must be a non-empty str")
    exports = descriptor.get("exports")
    if exports is not None and not isinstance(exports, Mapping):
        raise TypeError("__morvel_extension__['exports'] must be a mapping of names to values")
    names = tuple(exports) if exports is not None else ()
    if any(not isinstance(key, str) or not key for key in names):
        raise TypeError("__morvel_extension__['exports'] keys must be non-empty str")
    ctx._extensions[name] = Extension(name, module_name, names)
    if exports:
        ctx.globals.update(dict(exports))
