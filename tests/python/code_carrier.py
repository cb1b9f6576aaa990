"""Runs a code object the way a program calls it: as the `vm_code` of a Python callable bound to
a global, with each argument passed through a global of its own."""

from morvel._zolt import Pipeline


def run_carried(made, *arguments):
    """Runs the code as a function called from a program, with the given arguments."""
    class Carrier:
        vm_code = made
    pipeline = Pipeline()
    pipeline.set_global("carried", Carrier())
    names = [f"a{i}" for i in range(len(arguments))]
    for name, value in zip(names, arguments):
        pipeline.set_global(name, value)
    return pipeline.execute(f"carried({', '.join(names)})")
