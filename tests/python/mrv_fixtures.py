"""Discovery of the .mrv program fixtures and their expectations.

Each program `tests/programs/<group>/<name>.mrv` comes with files beside it:
  <name>.out     exact expected standard output (required)
  <name>.code    expected exit status (optional, default 0)
  <name>.stderr  lines that must appear in standard error, in this order (optional)
  <name>.args    arguments passed to the program, one per line (optional); "{tmpdir}" in a
                 line stands for a fresh empty directory the runner makes for that run
  <name>.stdin   text given to the program on standard input (optional, default: none)
  <name>.modules files beside it that the program imports, one per line (optional); they are
                 helper modules, not programs of their own
  <name>.executors the executors the program runs on, on the first line ("vm" or "ast"), and
                 why not on the other, on the lines after (optional, default: both)
"""

from __future__ import annotations

import dataclasses
import pathlib
import re

PROGRAMS_DIR = pathlib.Path(__file__).resolve().parent.parent / "programs"
_PROCESS_MODE_PRAGMA = re.compile(r'pragma\(\s*"nd_mode"\s*,\s*"process"\s*\)', re.IGNORECASE)


@dataclasses.dataclass(frozen=True)
class Fixture:
    source: pathlib.Path
    expected_stdout: str
    expected_code: int
    expected_stderr_lines: tuple[str, ...]
    args: tuple[str, ...]
    executors: tuple[str, ...] = ("vm", "ast")
    executor_note: str = ""
    stdin: str | None = None
    # The tree-walking executor's arguments in the sanitized test run (`.sanitized-args`), for a
    # program that takes its size from them: there each of that executor's steps costs several
    # times more. None: the same as everywhere.
    sanitized_tree_args: tuple[str, ...] | None = None

    def arguments(self, tmpdir: pathlib.Path) -> list[str]:
        """The program's arguments, with "{tmpdir}" standing for `tmpdir`."""
        return [arg.replace("{tmpdir}", str(tmpdir)) for arg in self.args]

    def tree_walker_arguments(self, tmpdir: pathlib.Path, sanitized: bool) -> list[str]:
        """The arguments of the run on the tree-walking executor."""
        if not sanitized or self.sanitized_tree_args is None:
            return self.arguments(tmpdir)
        return [arg.replace("{tmpdir}", str(tmpdir)) for arg in self.sanitized_tree_args]

    @property
    def sets_process_mode(self) -> bool:
        """Whether the program sends its ND work to other processes (Python's process pool among
        them) through its nd_mode pragma."""
        return bool(_PROCESS_MODE_PRAGMA.search(self.source.read_text(encoding="utf-8")))

    @property
    def id(self) -> str:
        return str(self.source.relative_to(PROGRAMS_DIR).with_suffix(""))


def _optional_text(path: pathlib.Path) -> str | None:
    return path.read_text(encoding="utf-8") if path.exists() else None


def load_fixture(source: pathlib.Path) -> Fixture:
    out = source.with_suffix(".out")
    if not out.exists():
        raise FileNotFoundError(f"{source.name} has no expected output file {out.name}")
    code = _optional_text(source.with_suffix(".code"))
    stderr = _optional_text(source.with_suffix(".stderr"))
    args = _optional_text(source.with_suffix(".args"))
    sanitized_args = _optional_text(source.with_suffix(".sanitized-args"))
    executors = _optional_text(source.with_suffix(".executors"))
    executor_lines = (executors or "").splitlines()
    if executors is not None and (not executor_lines or not executor_lines[0].split()
                                  or not set(executor_lines[0].split()) <= {"vm", "ast"}
                                  or not "".join(executor_lines[1:]).strip()):
        raise ValueError(f"{source.with_suffix('.executors').name}: first line 'vm' or 'ast', then the reason")
    return Fixture(
        source=source,
        expected_stdout=out.read_text(encoding="utf-8"),
        expected_code=int(code.strip()) if code is not None else 0,
        expected_stderr_lines=tuple(line for line in (stderr or "").splitlines() if line),
        args=tuple(line for line in (args or "").splitlines() if line),
        executors=tuple(executor_lines[0].split()) if executors is not None else ("vm", "ast"),
        executor_note=" ".join(line.strip() for line in executor_lines[1:]).strip(),
        stdin=_optional_text(source.with_suffix(".stdin")),
        sanitized_tree_args=(tuple(line for line in sanitized_args.splitlines() if line)
                             if sanitized_args is not None else None),
    )


def helper_modules(root: pathlib.Path = PROGRAMS_DIR) -> set[pathlib.Path]:
    """The files that some program's `.modules` list names."""
    helpers = set()
    for listing in root.rglob("*.modules"):
        for line in listing.read_text(encoding="utf-8").splitlines():
            if line.strip():
                helpers.add((listing.parent / line.strip()).resolve())
    return helpers


def discover(root: pathlib.Path = PROGRAMS_DIR) -> list[Fixture]:
    helpers = helper_modules(root)
    return [load_fixture(p) for p in sorted(root.rglob("*.mrv")) if p.resolve() not in helpers]


def mismatches(fixture: Fixture, stdout: str, stderr: str, code: int) -> list[str]:
    """What differs between a run and the fixture's expectations (empty when it matches)."""
    problems = []
    if code != fixture.expected_code:
        problems.append(f"exit status {code}, expected {fixture.expected_code}")
    if stdout != fixture.expected_stdout:
        problems.append(f"stdout differs:\n--- expected\n{fixture.expected_stdout}--- got\n{stdout}")
    position = 0
    for line in fixture.expected_stderr_lines:
        found = stderr.find(line, position)
        if found < 0:
            problems.append(f"stderr lacks {line!r} (in order):\n{stderr}")
            break
        position = found + len(line)
    return problems
