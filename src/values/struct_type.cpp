/*
 * Draws type serials from one process-wide counter and builds plain records whose fields are made
 * from names alone.
 */
#include "values/struct_type.h"

#include <atomic>
#include <utility>

namespace morvel::values {

namespace {
std::atomic<uint64_t> g_next_struct_type_serial{1};
}  // namespace

uint64_t StructType::next_struct_type_serial() {
    return g_next_struct_type_serial.fetch_add(1, std::memory_order_relaxed);
}

// Members initialise in declaration order, so name is filled before mro copies it.
StructType::StructType(std::string type_name, std::vector<std::string> names, uint32_t type_index)
    : name(std::move(type_name)), mro{name}, index(type_index), field_names(std::move(names)) {
    fields.reserve(field_names.size());
    for (const std::string& field : field_names) fields.emplace_back(field);
}

}  // namespace morvel::values
