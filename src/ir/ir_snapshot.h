// A flat record of a tree, to tell later whether another tree equals it without keeping a copy
// of the first. The pass manager's fixed-point test needs the tree from before an iteration
// only to compare with; a deep copy costs an allocation per node and a second release, where
// the record is two flat buffers. Matching gives exactly ir_equal's answer: the record is the
// tree in pre-order with every field and child count, keyword arguments in key order (so maps
// compare as maps), and floats compared as numbers (NaN never matches, 0.0 matches -0.0).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ir/ir.h"

namespace morvel::ir {

class IrSnapshot {
public:
    explicit IrSnapshot(const IR& tree);

    // ir_equal(tree, the tree the snapshot was taken of).
    bool matches(const IR& tree) const;

    // One record per node and per extra text (keyword keys, pattern names).
    struct Token {
        uint8_t tag = 0;     // an IRKind, or one of the extra tags
        uint8_t flags = 0;   // tail, optional parts present
        uint16_t code = 0;   // opcode or broadcast type
        uint64_t text_length = 0;
        uint64_t count = 0;  // child count
        uint64_t count2 = 0; // keyword count
        int64_t first = 0;   // scalar value or start position (a float's bits for Float)
        int64_t second = 0;  // end position
        uint64_t text_offset = 0;
    };

private:
    std::vector<Token> tokens_;
    std::string text_;
};

}  // namespace morvel::ir
