"""Running a program file the way the `morvel` program does: its arguments as the global `argv`,
`exit(n)` ending it with status n, and an uncaught error printed with its snippet."""

from __future__ import annotations

import sys

from morvel import _zolt
from morvel.interpreter import Morvel
from morvel.pragmas import REFUSALS, ProgramPragmas, report
from morvel.run_config import RunSettings

WEIRD_PREFIX = "WeirdError:"


def report_weird_error(message: str, path: str | None, error: BaseException | None = None) -> bool:
    """Keeps an internal fault ("WeirdError: ...", or a MorvelWeirdError) in the internal-error
    log; the engine writes the report only when the log is on. True when the error was one."""
    from morvel.exc import MorvelWeirdError

    if not message.startswith(WEIRD_PREFIX) and not isinstance(error, MorvelWeirdError):
        return False
    import platform
    import traceback

    frames = None
    python_traceback = None
    if error is not None and error.__traceback__ is not None:
        frames = [(frame.name, frame.filename, frame.lineno) for frame in traceback.extract_tb(error.__traceback__)]
        python_traceback = "".join(traceback.format_exception(error))
    first_line = message.partition("\n")[0]
    _zolt.log_weird_error_py(first_line, filename=path, context=message, traceback_frames=frames,
                             python_traceback=python_traceback, python_version=platform.python_version())
    return True


class _ExitRequest:
    """The status a program asked for through `exit`; the engine reports the exit itself as an
    error text, so the status is kept here on its way out."""

    def __init__(self):
        self.code: int | None = None

    def __call__(self, code=0):
        self.code = code if isinstance(code, int) and not isinstance(code, bool) else (0 if code is None else 1)
        raise SystemExit(code)


SYS_MODULE = "morvel.morvel_sys"


class _SysExitReportsTo:
    """The sys module's `exit` keeps its status in `exit_request` too while a program runs, so
    `sys.exit(n)` ends the program with status n as `exit(n)` does. The module is not imported
    for this: a program that never imports sys does not pay for it (its import reads the
    process's CPU limits through the C++ streams, about 0.6 MB). When the module arrives during
    the run, `_SysModuleWatch` hands it over. A plain class rather than contextlib's decorator:
    `morvel FILE` starts without importing contextlib."""

    active: list["_SysExitReportsTo"] = []

    def __init__(self, exit_request):
        self.exit_request = exit_request
        self.module = None
        self.plugin_exit = None

    def __enter__(self):
        _SysExitReportsTo.active.append(self)
        module = sys.modules.get(SYS_MODULE)
        if module is not None:
            self.take(module)
        else:
            _SysModuleWatch.install()
        return self

    def take(self, module) -> None:
        plugin_exit = self.plugin_exit = module.exit
        exit_request = self.exit_request

        def sys_exit(code=0):
            try:
                exit_request(code)
            except SystemExit:
                pass
            plugin_exit(code)

        self.module = module
        module.exit = sys_exit

    def __exit__(self, *exc_info):
        _SysExitReportsTo.active.remove(self)
        if self.module is not None:
            self.module.exit = self.plugin_exit
        if not _SysExitReportsTo.active:
            _SysModuleWatch.uninstall()
        return False


class _SysModuleWatch:
    """An import finder that only notices the sys module: it lets the regular finders find it
    and, once the module has run, hands it to every run in progress, the outermost first (so
    their `exit` wrappers nest as if each had imported it itself)."""

    @classmethod
    def install(cls) -> None:
        if cls not in sys.meta_path:
            sys.meta_path.insert(0, cls)

    @classmethod
    def uninstall(cls) -> None:
        if cls in sys.meta_path:
            sys.meta_path.remove(cls)

    @classmethod
    def find_spec(cls, name, path=None, target=None):
        if name != SYS_MODULE:
            return None
        for finder in sys.meta_path:
            if finder is cls or not hasattr(finder, "find_spec"):
                continue
            spec = finder.find_spec(name, path, target)
            if spec is not None:
                if spec.loader is not None:
                    spec.loader = _HandOverLoader(spec.loader)
                return spec
        return None


class _HandOverLoader:
    """The sys module's own loader, then the hand-over to the runs in progress."""

    def __init__(self, loader):
        self.loader = loader

    def __getattr__(self, name):
        # The module keeps this as its `__loader__`: what else is asked of a loader (its file
        # name, say) is the real one's answer.
        return getattr(self.loader, name)

    def create_module(self, spec):
        return self.loader.create_module(spec)

    def exec_module(self, module):
        self.loader.exec_module(module)
        for run in _SysExitReportsTo.active:
            if run.module is None:
                run.take(module)


def with_name_hint(message: str, pipeline) -> str:
    """Adds "Did you mean '...'?" to a name error's first line when a global of a close name
    exists (names beginning with "_" are never offered)."""
    first, newline, rest = message.partition("\n")
    prefix = "NameError: "
    if not first.startswith(prefix):
        return message
    name = _zolt.extract_name_from_error(first[len(prefix):])
    if not name:
        return message
    names: dict = {}
    pipeline.export_globals(names)
    import difflib  # only a failing run needs it

    candidates = [n for n in names if n and not n.startswith("_") and n != name]
    close = difflib.get_close_matches(name, candidates, n=1, cutoff=0.6)
    if not close:
        return message
    return f"{first}. Did you mean '{close[0]}'?{newline}{rest}"


# The status Python's own programs end with after Ctrl-C: 128 + SIGINT.
INTERRUPTED_STATUS = 130


def report_interrupt(stderr=None) -> int:
    """Says "KeyboardInterrupt" on `stderr`, as Python does, and gives the status to end with."""
    stderr = stderr if stderr is not None else sys.stderr
    stderr.write("KeyboardInterrupt\n")
    return INTERRUPTED_STATUS


EXECUTORS = ("vm", "ast")


def run_source(text: str, path: str, arguments: list[str], stderr=None, executor: str = "vm",
               settings: RunSettings | None = None) -> int:
    """Runs the program text and returns the process status: 0, the status given to `exit`, 130
    after Ctrl-C, or 1 after an uncaught error (written to `stderr`). `settings` (the
    configuration's) choose the executor and what outranks the program's pragmas."""
    stderr = stderr if stderr is not None else sys.stderr
    settings = settings if settings is not None else RunSettings(executor=executor)
    if settings.executor == "ast":
        return run_on_tree(text, path, arguments, stderr, settings)
    interpreter = Morvel(source_path=path)
    exit_request = _ExitRequest()
    pipeline = interpreter.pipeline
    settings.apply_to_pipeline(pipeline)
    pipeline.set_global("argv", [path, *arguments])
    pipeline.set_global("_executable", sys.executable)
    pipeline.set_global("exit", exit_request)
    try:
        pragmas = ProgramPragmas.of_source(pipeline, text)
    except REFUSALS as error:
        stderr.write(f"{report(error)}\n")
        return 1
    interpreter.use_pragmas(pragmas)
    try:
        with _SysExitReportsTo(exit_request):
            pipeline.execute(text)
    except KeyboardInterrupt:
        return report_interrupt(stderr)
    except RuntimeError as error:
        if exit_request.code is not None:
            return exit_request.code
        report_weird_error(str(error), path)
        stderr.write(f"{with_name_hint(str(error), pipeline)}\n")
        return 1
    finally:
        sys.stdout.flush()
    return 0


def run_on_tree(text: str, path: str, arguments: list[str], stderr, settings: RunSettings) -> int:
    """`run_source` on the tree-walking executor."""
    from morvel.tree_runner import TreeProgram

    exit_request = _ExitRequest()
    try:
        program = TreeProgram(text, path, settings)
    except RuntimeError as error:
        report_weird_error(str(error), path)
        stderr.write(f"{error}\n")
        return 1
    except REFUSALS as error:
        stderr.write(f"{report(error)}\n")
        return 1
    program.context.globals.update(argv=[path, *arguments], _executable=sys.executable, exit=exit_request)
    try:
        with _SysExitReportsTo(exit_request):
            program.run()
    except KeyboardInterrupt:
        return report_interrupt(stderr)
    except SystemExit:
        return exit_request.code if exit_request.code is not None else 0
    except Exception as error:  # every uncaught error of the program ends it with its report
        report_weird_error(str(error), path, error)
        stderr.write(f"{program.report(error)}\n")
        return 1
    finally:
        sys.stdout.flush()
    return 0


def read_program(path: str) -> str | None:
    """The program file's text, or None after saying on stderr why it cannot be read."""
    try:
        with open(path, encoding="utf-8") as source:
            return source.read()
    except OSError as error:
        sys.stderr.write(f"morvel: cannot read {path}: {error.strerror or error}\n")
    except UnicodeDecodeError as error:
        sys.stderr.write(f"morvel: {path} is not UTF-8 text: {error.reason}\n")
    return None


def run_file(path: str, arguments: list[str], executor: str = "vm", settings: RunSettings | None = None) -> int:
    text = read_program(path)
    if text is None:
        return 2
    return run_source(text, path, arguments, executor=executor, settings=settings)
