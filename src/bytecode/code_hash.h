// code_hash: the 64-bit FNV-1a hash that identifies a code object's content, computed once per
// code object (CodeObject::code_hash). Its byte image: each instruction's opcode byte and its
// argument as 4 little-endian bytes; then each constant's content; then each name's UTF-8 bytes
// followed by one 0 byte.
//
// A constant enters by what it is, never by its word when the word is a handle or an address:
// immediate words and numbers by their kind and digits (values/value_hash.h), a Python object by
// its type and contents (text, bytes, items; a nested code object by its own code_hash). Equal
// code therefore hashes equally across runs and processes.
#pragma once

#include <Python.h>

#include <cstdint>

namespace morvel::compiler {

class CodeObject;

uint64_t compute_code_hash(const CodeObject& code);

// Finds the code object inside a Python object that wraps one (the Python CodeObject class), or
// gives null. Installed by that class at module start; until then a nested code object enters
// its enclosing hash by its type name and text only.
using NestedCodeLookup = const CodeObject* (*)(PyObject* object);
void set_nested_code_lookup(NestedCodeLookup lookup);

// The code object the installed lookup finds inside `object`; null without a lookup.
const CodeObject* nested_code_in(PyObject* object);

// How many hashes have been computed in this process (tests check that a stored hash is reused).
uint64_t code_hash_computations();

}  // namespace morvel::compiler
