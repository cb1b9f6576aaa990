"""Mutated code objects from Python never crash the process: thousands of code objects made from
compiled programs with mutated operands, opcodes, indices, counts, constants, nested code, slot
maps, patterns and pickle bytes are either refused with a Python exception or run to a result or
a Python exception. Accepted ones also survive disassembly and a pickle round trip unchanged.
Code descriptions (objects with a CodeObject's attributes) called through `vm_code` are refused
or accepted exactly as the constructor refuses or accepts the same fields.

The cases are seeded, so a failure repeats. Mutated code that could loop (a backward jump, a loop
instruction, huge frames) is built, verified and disassembled but not run, so every run ends."""

import io
import pickle
import pickletools
import random
import warnings

import pytest

from morvel._zolt import CodeObject, Compiler, Pipeline

SEEDS = [
    "x = 1\ny = x + 2\nprint(y)\nx * y",
    "f = (a, b = 2) => { a + b }\nf(1) + f(2, 3)",
    "g = (n) => { if n < 1 { 0 } else { n + g(n - 1) } }\ng(4)",
    "p = tuple(1, 2)\nr = match p {\n (a, b) => { a + b }\n _ => { 0 }\n}\nr",
    "s = 0\nfor i in range(5) { s = s + i }\ns",
    "k = (first, *rest) => { tuple(first, rest) }\nk(1, 2, 3)",
    "outer = (a) => { inner = (b) => { a + b }\ninner(1) }\nouter(2)",
    'try { 1 / 0 } except { e: ZeroDivisionError => { "caught" } }',
    'd = dict(a = 1)\nd["b"] = [1, 2, 3]\nf"{d} {len(d)}"',
    "n = 0\nwhile n < 3 { n = n + 1 }\nn",
    "v = [1, 2, 3].[(x) => { x * 2 }]\nv",
    "a, b = tuple(1, 2)\na - b",
]

TARGET_OPS = {48, 49, 50, 51, 52, 53, 54, 56, 90, 91}
LOOP_OPS = {56, 57, 58, 74, 75}
REFUSALS = (ValueError, TypeError, OverflowError, KeyError)


def compiled(source):
    pipeline = Pipeline()
    pipeline.prepare(source)
    return Compiler().compile(pipeline.prepared_ir_to_op())


def may_loop(made, seen=None):
    """Whether running the code might not end soon: a loop, a backward jump, or frames so large
    that a recursion through them would fill the memory before the frame limit stops it."""
    seen = set() if seen is None else seen
    if id(made) in seen:
        return False
    seen.add(id(made))
    if made.nlocals > 4096:
        return True
    for index, (op, arg) in enumerate(made.bytecode):
        if op in LOOP_OPS or (op in TARGET_OPS and arg <= index):
            return True
    return any(may_loop(inner, seen) for inner in nested_codes(made.constants))


def nested_codes(values):
    for value in values:
        if isinstance(value, CodeObject):
            yield value
        elif isinstance(value, tuple):
            yield from nested_codes(value)


def fields(made):
    def plain(value):
        if isinstance(value, CodeObject):
            return ("code", fields(value))
        if isinstance(value, tuple):
            return tuple(plain(item) for item in value)
        if isinstance(value, float) and value != value:
            return "nan"
        return value
    arguments = made.__reduce__()[1]
    return tuple(plain(item) if index in (1, 7) else item for index, item in enumerate(arguments))


class Mutator:
    def __init__(self, rng, pool):
        self.rng = rng
        self.pool = pool

    def number(self, around):
        r = self.rng
        return r.choice([0, 1, around, around + 1, max(around - 1, 0), r.randrange(0, 64), 2 ** 15 - 1,
                         2 ** 16, 2 ** 31 - 1, 2 ** 32 - 1, r.randrange(0, 2 ** 32)])

    def instruction(self, bytecode, size):
        r = self.rng
        index = r.randrange(len(bytecode))
        op, arg = bytecode[index]
        choice = r.randrange(6)
        if choice == 0:
            op = r.randrange(1, 100)
        elif choice == 1:
            op = r.choice([0, 100, 255, 256, -1])
        elif choice in (2, 3):
            arg = self.number(size)
        elif choice == 4:
            bytecode.insert(index, (r.randrange(1, 100), self.number(size)))
            return
        else:
            del bytecode[index]
            return
        bytecode[index] = (op, arg)

    def constant(self):
        r = self.rng
        kinds = [None, True, -7, 2 ** 70, 1.5, float("nan"), "text", b"raw", (1, "x"), [1], {"k": 2}, 3j]
        if self.pool and r.random() < 0.4:
            return self.code_from(r.choice(self.pool), depth=1)
        return r.choice(kinds)

    def pattern(self, slots, depth=0):
        r = self.rng
        tag = r.choice(["w", "l", "v", "o", "tp", "s", "e", "x"])
        slot = r.choice([0, slots - 1 if slots else 0, slots, 2 ** 40, -1])
        if tag == "v" or depth > 3:
            return {"t": "v", "s": slot}
        if tag == "l":
            return {"t": "l", "v": self.constant() if r.random() < 0.2 else 1}
        if tag in ("o", "tp"):
            items = [self.pattern(slots, depth + 1) for _ in range(r.randrange(3))]
            if tag == "o":
                return {"t": "o", "p": items}
            elements = [{"k": "p", "p": item} for item in items]
            if r.random() < 0.5:
                elements.insert(r.randrange(len(elements) + 1), {"k": "s", "s": slot})
            return {"t": "tp", "e": elements}
        if tag == "s":
            return {"t": "s", "n": "P", "vt": None, "f": [("a", slot)]}
        if tag == "e":
            return {"t": "e", "en": "E", "vn": "A"}
        return {"t": tag}

    def arguments(self, made, rounds):
        r = self.rng
        (bytecode, constants, names, nlocals, varnames, slotmap, nargs, defaults, name, freevars, vararg_idx,
         patterns) = made.__reduce__()[1]
        bytecode, constants, names = list(bytecode), list(constants), list(names)
        varnames, defaults, patterns = list(varnames), list(defaults), list(patterns)
        for _ in range(rounds):
            field = r.randrange(12)
            if field <= 3 and bytecode:
                self.instruction(bytecode, len(bytecode))
            elif field == 4:
                if constants and r.random() < 0.5:
                    constants[r.randrange(len(constants))] = self.constant()
                elif constants and r.random() < 0.5:
                    del constants[r.randrange(len(constants))]
                else:
                    constants.append(self.constant())
            elif field == 5:
                if names and r.random() < 0.5:
                    del names[r.randrange(len(names))]
                else:
                    names.append(r.choice(["x", "print", "len", "carried", ""]))
            elif field == 6:
                nlocals = r.choice([0, max(nlocals - 1, 0), nlocals + 1, 2 ** 20, 2 ** 20 + 1, 2 ** 64 - 1])
            elif field == 7:
                nargs = r.choice([0, 1, nargs + 1, nlocals, nlocals + 1])
            elif field == 8:
                vararg_idx = r.choice([-2, -1, 0, nargs - 1, nargs, 2 ** 31 - 1, -2 ** 31])
            elif field == 9:
                slotmap = dict(slotmap)
                slotmap[r.choice(["a", "b", "zz"])] = r.choice([0, nlocals - 1 if nlocals else 0, nlocals, 2 ** 33])
            elif field == 10:
                if varnames and r.random() < 0.5:
                    varnames.append("extra")
                else:
                    defaults.append(self.constant())
            else:
                if patterns and r.random() < 0.5:
                    patterns[r.randrange(len(patterns))] = self.pattern(nlocals)
                else:
                    patterns.append(self.pattern(nlocals))
        return (tuple(bytecode), tuple(constants), tuple(names), nlocals, tuple(varnames), slotmap, nargs,
                tuple(defaults), name, freevars, vararg_idx, patterns)

    def code_from(self, made, depth=0):
        try:
            return CodeObject(*self.arguments(made, self.rng.randrange(1, 4)))
        except REFUSALS:
            return made


@pytest.fixture(scope="module")
def seeds():
    made = [compiled(source) for source in SEEDS]
    for code in list(made):
        made.extend(nested_codes(code.constants))
    return made


class Runner:
    def __init__(self):
        self.pipeline = Pipeline()
        self.ran = 0

    def run(self, made, nargs):
        class Carrier:
            vm_code = made
        self.pipeline.set_global("carried", Carrier())
        call = "carried(" + ", ".join(str(i) for i in range(nargs)) + ")"
        try:
            self.pipeline.execute(call)
        except Exception:  # a run may fail in any way a program can; it must not crash
            pass
        self.ran += 1


def check_accepted(made, runner, capfd):
    again = CodeObject(*made.__reduce__()[1])
    assert fields(again) == fields(made)
    if isinstance(made.constants, tuple) and len(made.bytecode) < 400:
        try:
            made.disassemble()
        except Exception:  # a constant's str() may fail; the lines before it are printed
            pass
        capfd.readouterr()
    if not may_loop(made):
        runner.run(made, min(made.nargs, 3))


def test_mutated_constructor_arguments_are_refused_or_run(seeds, capfd):
    rng = random.Random(1601)
    mutator = Mutator(rng, seeds)
    runner = Runner()
    accepted = refused = 0
    for case in range(6000):
        seed = rng.choice(seeds)
        arguments = mutator.arguments(seed, rng.randrange(1, 5))
        try:
            made = CodeObject(*arguments)
        except REFUSALS:
            refused += 1
            continue
        accepted += 1
        check_accepted(made, runner, capfd)
    # Both outcomes must be common, or the mutations test too little of one side.
    assert accepted > 300 and refused > 300, (accepted, refused)
    assert runner.ran > 200, runner.ran


class CodeOnlyUnpickler(pickle.Unpickler):
    def find_class(self, module, name):
        if (module, name) == ("morvel._zolt", "CodeObject"):
            return CodeObject
        raise pickle.UnpicklingError(f"refused {module}.{name}")


def memo_is_small(image):
    """Whether the pickle names no huge memo slot: the pickle machinery itself grows its memo to
    the slot's size, which takes seconds, whatever the code objects do."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)  # damaged text arguments
            for op, arg, _ in pickletools.genops(image):
                if op.name in ("LONG_BINPUT", "LONG_BINGET") and arg > 1 << 16:
                    return False
    except Exception:  # damage past the memo operations: the load fails there as well
        pass
    return True


def test_mutated_pickles_are_refused_or_run(seeds, capfd):
    rng = random.Random(1602)
    runner = Runner()
    loaded_count = 0
    images = [pickle.dumps(code, protocol) for code in seeds for protocol in (2, 4)]
    for case in range(4000):
        image = bytearray(rng.choice(images))
        for _ in range(rng.randrange(1, 4)):
            at = rng.randrange(len(image))
            choice = rng.randrange(3)
            if choice == 0:
                image[at] = rng.randrange(256)
            elif choice == 1:
                del image[at]
            else:
                image.insert(at, rng.randrange(256))
        if not memo_is_small(bytes(image)):
            continue
        try:
            loaded = CodeOnlyUnpickler(io.BytesIO(bytes(image))).load()
        except Exception:  # the pickle machinery itself rejects most damage in its own ways
            continue
        if isinstance(loaded, CodeObject):
            loaded_count += 1
            check_accepted(loaded, runner, capfd)
    assert loaded_count > 20, loaded_count


def test_code_objects_with_every_opcode_and_operand_edge(capfd):
    """Each opcode with arguments at the edges of every table, alone and after a few pushes."""
    runner = Runner()
    accepted = 0
    for op in range(1, 100):
        for arg in (0, 1, 2, 3, 4, 5, 2 ** 15, 2 ** 16 - 1, 2 ** 16, 2 ** 31, 2 ** 32 - 1):
            for prefix in ((), ((39, 0),), ((39, 0), (39, 1), (39, 2))):
                bytecode = prefix + ((op, arg), (63, 0))
                try:
                    made = CodeObject(bytecode, (1, "s", (1, 2)), ("a", "b"), 3, ("x", "y", "z"),
                                      {"x": 0, "y": 1, "z": 2}, 1, (), "edge", (), -1, [{"t": "v", "s": 2}])
                except REFUSALS:
                    continue
                accepted += 1
                check_accepted(made, runner, capfd)
    assert accepted > 500, accepted


class Described:
    """A code description: the attributes a CodeObject has, set from constructor arguments."""

    FIELDS = ("bytecode", "constants", "names", "nlocals", "varnames", "slotmap", "nargs", "defaults", "name",
              "freevars", "vararg_idx")

    def __init__(self, arguments):
        for field, value in zip(self.FIELDS, arguments):
            setattr(self, field, value)


def test_mutated_descriptions_called_through_vm_code_match_the_constructor(seeds, capfd):
    """A description carried in `vm_code` passes the same verification as the constructor: the
    call accepts exactly what the constructor accepts, runs it, and turns a refusal into the
    call's error of the refusal's kind."""
    rng = random.Random(1602)
    mutator = Mutator(rng, seeds)
    accepted = refused = 0
    for case in range(3000):
        arguments = mutator.arguments(rng.choice(seeds), rng.randrange(1, 5))[:11]
        try:
            reference = CodeObject(*arguments)
        except OverflowError:
            # The constructor's counts must fit; a description's unreadable counts take their
            # defaults instead, so the two may part here.
            continue
        except REFUSALS as error:
            reference, refusal = None, type(error).__name__
        if reference is not None and may_loop(reference):
            continue

        class Carrier:
            vm_code = Described(arguments)
        # A fresh pipeline each time: a run may bind `carried` itself, among its mutated names.
        pipeline = Pipeline()
        pipeline.set_global("carried", Carrier())
        nargs = min(arguments[6], 3)
        try:
            pipeline.execute("carried(" + ", ".join(str(i) for i in range(nargs)) + ")")
        except RuntimeError as error:
            if reference is None:
                assert str(error).startswith(f"{refusal}: "), (case, str(error))
        except Exception:  # an accepted code's run may fail in any way a program can
            assert reference is not None, case
        else:
            assert reference is not None, (case, refusal, arguments)
        capfd.readouterr()
        if reference is None:
            refused += 1
        else:
            accepted += 1
    assert accepted > 300 and refused > 300, (accepted, refused)
