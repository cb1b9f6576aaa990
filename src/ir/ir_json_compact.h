// The compact JSON form of IR trees: a short, lossy, human-oriented text (literals as plain
// values, short lower-case keys, positions and the tail mark only when they say something).
// It is written only. Building gives a tree of JSON values whose objects are sorted by key;
// printing writes it minified or indented by two spaces a level (capped, base/indentation.h).
//
// Values live in one flat array and refer to their children by index, and both building and
// printing keep explicit stacks, so no depth of tree reaches the native stack.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ir/ir.h"

namespace morvel::ir {

enum class CompactType : uint8_t { Null, Bool, Int, Unsigned, Float, String, Array, Object };

struct CompactMember {
    std::string key;
    uint32_t value = 0;  // index into CompactJson::values
};

struct CompactValue {
    CompactType type = CompactType::Null;
    bool flag = false;
    int64_t integer = 0;
    uint64_t unsigned_integer = 0;
    double number = 0.0;
    std::string text;
    std::vector<uint32_t> items;         // Array: element indexes, in order
    std::vector<CompactMember> members;  // Object: sorted by key in byte order
};

struct CompactJson {
    std::vector<CompactValue> values;
    uint32_t root = 0;
};

CompactJson ir_to_compact_value(const IR& tree);

std::string print_compact_json(const CompactJson& value);
std::string print_compact_json_pretty(const CompactJson& value);

}  // namespace morvel::ir
