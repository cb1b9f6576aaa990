"""How the engine module's file is laid out for start-up, read from its ELF headers.

A freshly written file sits in the page cache in 1 MB folios and a fault maps the whole folio, so
an empty run's resident size follows the number of 1 MB blocks it touches: the code start-up
runs must come first (beside the loader's tables), the rest of the code short runs need must
share one block with the read-only data they read, and nothing may run from a cold block at
exit. Only a module linked with gold has the order.
"""

import struct

import pytest

from morvel import _zolt

BLOCK = 1 << 20
DT_FINI = 13
PT_GNU_STACK = 0x6474E551
PF_X = 1


class Elf:
    """The sections and dynamic symbols of a 64-bit little-endian ELF file."""

    def __init__(self, data: bytes):
        assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1
        shoff, = struct.unpack_from("<Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
        headers = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize) for i in range(shnum)]
        names = headers[shstrndx]

        def text(table, at):
            start = table[4] + at
            return data[start:data.index(b"\0", start)].decode()

        self.data = data
        self.sections = {text(names, h[0]): h for h in headers}
        self.headers = headers
        self.text = text

    def program_headers(self):
        phoff, = struct.unpack_from("<Q", self.data, 0x20)
        phentsize, phnum = struct.unpack_from("<HH", self.data, 0x36)
        for i in range(phnum):
            kind, flags = struct.unpack_from("<II", self.data, phoff + i * phentsize)
            yield kind, flags

    def offset(self, name):
        return self.sections[name][4]

    def dynamic_tags(self):
        dynamic = self.sections[".dynamic"]
        rows = (struct.unpack_from("<qQ", self.data, dynamic[4] + i * 16) for i in range(dynamic[5] // 16))
        return [tag for tag, _ in rows]

    def dynamic_symbols(self):
        symbols = self.sections[".dynsym"]
        strings = self.headers[symbols[6]]
        for i in range(symbols[5] // 24):
            name, _, _, _, value, _ = struct.unpack_from("<IBBHQQ", self.data, symbols[4] + i * 24)
            if name:
                yield self.text(strings, name), value

    def dynamic_symbol(self, wanted):
        for name, value in self.dynamic_symbols():
            if name == wanted:
                return value
        raise KeyError(wanted)


@pytest.fixture(scope="module")
def module_file():
    with open(_zolt.__file__, "rb") as source:
        elf = Elf(source.read())
    if ".note.gnu.gold-version" not in elf.sections:
        pytest.skip("the module was not linked with gold, so its code is not ordered")
    if any(name.startswith("__asan_") for name, _ in elf.dynamic_symbols()):
        # Instrumented code is several times larger: only the release module is laid out.
        pytest.skip("a sanitized module is not laid out for start-up")
    return elf


INT3 = 0xCC


def test_read_only_data_shares_its_block_with_the_code_beside_it(module_file):
    # The block the read-only data begins in starts inside the code, with the mark (an int3) that
    # starts the listed functions the first block has no room for; so that code and the data
    # start-up reads cost one block.
    text = module_file.sections[".text"]
    data = module_file.offset(".rodata")
    block = data // BLOCK * BLOCK
    assert text[4] < block < data <= block + BLOCK // 2
    assert module_file.data[block] == INT3


def test_start_up_code_sits_in_the_first_block_with_the_loader_tables(module_file):
    # The module's entry runs first of all; the ordered code begins with it and its neighbours.
    entry = module_file.dynamic_symbol("PyInit__zolt")
    text = module_file.sections[".text"]
    assert text[3] <= entry < BLOCK
    assert module_file.offset(".rela.dyn") < BLOCK


def test_no_exit_code_runs_from_outside_the_ordered_code(module_file):
    assert DT_FINI not in module_file.dynamic_tags()


def test_the_link_asks_for_no_executable_stack(module_file):
    # Every object of the link, the filler made at link time among them, must say its code needs
    # none; else loading the module would make the process's stack executable.
    stacks = [flags for kind, flags in module_file.program_headers() if kind == PT_GNU_STACK]
    assert stacks and not stacks[0] & PF_X
