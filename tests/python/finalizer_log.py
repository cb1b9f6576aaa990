"""Runs a program on the VM with `make(name)` making Python objects whose finalizers log
"freed <name>" and `note(text)` logging the program's own steps, for the tests of when values are
given back."""

from morvel._zolt import VM, Pipeline, Registry
from morvel.context import Context
from morvel.tree_runner import builtin_globals


def compiled_ops(source):
    pipeline = Pipeline()
    pipeline.prepare(source)
    return pipeline.prepared_ir_to_op()


def logged_run(source, stepped=False, events=None, extra_globals=lambda vm: {}):
    """The events logged while the VM ran `source` (every instruction stepped by the profile's
    hooked loop when `stepped`), and its result. An error is raised with the events logged so
    far left in `events`, when given. `extra_globals(vm)` gives further globals, made for the VM
    that runs."""
    events = [] if events is None else events

    class Held:
        def __init__(self, name):
            self.name = name

        def __del__(self):
            events.append(f"freed {self.name}")

    context = Context()
    context.globals.update(builtin_globals())
    context.globals.update({"make": Held, "note": events.append})
    context._registry = Registry(context)
    vm = VM()
    context.globals.update(extra_globals(vm))
    vm.set_context(context)
    vm.set_profile(stepped)
    try:
        return events, vm.compile_and_run(compiled_ops(source))
    finally:
        vm.set_context(None)


def logged_outcome(source, stepped=False):
    """The events logged_run logs and the program's result, or an error's type and text in place
    of the result (with the events logged up to it), so that two runs compare as one pair."""
    events = []
    try:
        _, result = logged_run(source, stepped, events)
    except Exception as error:  # the error is the outcome compared
        return events, (type(error).__name__, str(error))
    return events, result


def installing_debugger(at, pauses):
    """`extra_globals` for logged_run: the program's `install()` sets a debugger that stops at
    source position `at` and goes on, each stop's position added to `pauses`."""
    def globals_for(vm):
        def install():
            vm.set_debug_callback(lambda position, names, stack: pauses.append(position) or 2)
            vm.add_debug_breakpoint(at)
            return 0
        return {"install": install}
    return globals_for
