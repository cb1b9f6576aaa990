// EnumTable: the VM's user enum types. Each variant is a symbol whose text is the enum's name, a
// dot and the variant's name; the table maps those symbols back to (enum, variant position) and
// enum names to their newest definition. Records are appended and never removed, so an index
// stays valid for the VM's life. The thread's VM context names the running VM's table as its
// enum registry, through which Python enum variant objects find their symbols.
#pragma once

#include "base/result.h"
#include "values/symbol_table.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvel::vm {

// Variant positions are 16 bits wide where the symbol map records them.
inline constexpr std::size_t kMaxEnumVariants = 65535;

struct EnumVariant {
    std::string name;
    uint32_t symbol = 0;
};

struct EnumType {
    std::string name;
    std::vector<EnumVariant> variants;  // declaration order
    uint32_t index = 0;                 // position in the table
};

struct EnumVariantPlace {
    uint32_t enum_index = 0;
    uint16_t position = 0;
};

}  // namespace morvel::vm

namespace morvel::values {

// Declared with the thread context, which points at the running VM's table.
struct EnumRegistry {
    std::vector<vm::EnumType> types;
    std::unordered_map<uint32_t, vm::EnumVariantPlace> by_symbol;
    std::unordered_map<std::string, uint32_t> by_name;
};

}  // namespace morvel::values

namespace morvel::vm {

using EnumTable = values::EnumRegistry;

// Interns the variant symbols in order, maps each to its place and the name to the new index
// (newer definitions replace older mappings), appends the record and returns its index. More
// than kMaxEnumVariants variants is refused before anything changes, with the script's text.
Result<uint32_t, std::string> register_enum_type(EnumTable& table, std::string_view name,
                                                 std::span<const std::string> variant_names,
                                                 values::SymbolTable& symbols);

// The symbol of the first variant called `name`, or none.
std::optional<uint32_t> enum_variant_symbol(std::span<const EnumVariant> variants, std::string_view name);

// The symbol of `enum_name`.`variant_name` in the thread's running VM, made when needed: an
// interned text wins, then the variant of a registered enum of that name; otherwise the text is
// interned and, when no enum of that name is registered, a one-variant enum is registered for it
// (a registered enum is never extended). None when the thread has no symbol table or no enum
// registry.
std::optional<uint32_t> resolve_name_in_vm(std::string_view enum_name, std::string_view variant_name);

}  // namespace morvel::vm
