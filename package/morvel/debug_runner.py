"""`morvel --debug FILE`: the engine's console debugger on one program, stopping at the lines
given with `-b`."""

from __future__ import annotations

import sys


def debug_file(path: str, arguments: list[str], breakpoints: list[int]) -> int:
    """The console's status: 0 when the program finished or the console quit, 1 after an error;
    2 when the file cannot be read."""
    from morvel.runner import read_program

    text = read_program(path)
    if text is None:
        return 2
    from morvel import _zolt
    from morvel.interpreter import Morvel

    instance = Morvel(source_path=path)
    instance.context.globals.update(argv=[path, *arguments], _executable=sys.executable)
    try:
        return _zolt.run_debugger(text, breakpoints, morvel_instance=instance, filename=path)
    except RuntimeError as error:
        # The program did not get as far as running: it does not parse or compile.
        sys.stderr.write(f"{error}\n")
        return 1
    except KeyboardInterrupt:
        # Ctrl-C before the console started; inside it, the console reports it itself.
        from morvel.runner import report_interrupt

        return report_interrupt()
    finally:
        sys.stdout.flush()
