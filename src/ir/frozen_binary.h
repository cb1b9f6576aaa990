// The compact binary form of frozen values: a tag (0 to 9), then the payload. No header; a
// reader decodes one value from the front of its input and leaves the rest unread.
#pragma once

#include <cstdint>
#include <span>

#include "ir/binary_reader.h"
#include "ir/binary_writer.h"
#include "ir/frozen_value.h"

namespace morvel::ir {

// Appends the encoding of `value`. Iterative; cannot fail.
void encode_frozen(const FrozenValue& value, ByteBuffer& out);

// Reads one value at the reader's position and advances past it. Nesting deeper than
// kMaxFrozenDepth fails with TooDeep; nothing partial survives an error.
DecodeResult<FrozenValue> decode_frozen(ByteReader& reader);

// Reads one value from the front of `bytes`; bytes after it are ignored.
DecodeResult<FrozenValue> decode_frozen(std::span<const uint8_t> bytes);

}  // namespace morvel::ir
