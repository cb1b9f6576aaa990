// The compact binary form of IR trees: each node is its kind index, then its fields in
// declaration order (see ir_binary.cpp for the layout of every kind). The form has no header.
#pragma once

#include <cstdint>
#include <span>

#include "ir/binary_reader.h"
#include "ir/binary_writer.h"
#include "ir/ir.h"

namespace morvel::ir {

// Appends the encoding of one tree. Iterative; cannot fail.
void encode_ir(const IR& node, ByteBuffer& out);

// Reads one tree at the reader's position and advances past it. Rejects nesting deeper than
// kMaxIrDepth (TooDeep), unknown kinds, opcodes and broadcast types, malformed Dict entries
// and optional tags, repeated keyword names and invalid UTF-8; nothing partial survives.
DecodeResult<IR> decode_ir(ByteReader& reader);

// Reads one tree from the front of `bytes`; bytes after it are ignored.
DecodeResult<IR> decode_ir(std::span<const uint8_t> bytes);

}  // namespace morvel::ir
