#include "values/struct_type.h"

#include <utility>

namespace morvel::values {

StructType::StructType(std::string type_name, std::vector<std::string> names, uint32_t type_index)
    : name(std::move(type_name)), mro{name}, index(type_index), field_names(std::move(names)) {
    fields.reserve(field_names.size());
    for (const std::string& field : field_names) fields.emplace_back(field);
}

}  // namespace morvel::values
