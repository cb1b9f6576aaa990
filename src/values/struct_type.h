// The struct-type record held in a StructRegistry's type table. Only what the registry and the
// value layer need lives here (name, field names, position); the struct-type builder extends
// this record with defaults, methods, traits and the method resolution order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvel::values {

struct StructType {
    std::string name;
    std::vector<std::string> field_names;  // the instance's field order
    uint32_t index = 0;                    // position in the registry's type table
};

}  // namespace morvel::values
