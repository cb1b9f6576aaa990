// Registration and look-up of user enum types.
#include "vm/enum_table.h"

namespace morvel::vm {

// Interns one symbol per variant and records it in both directions: the type lists its symbols,
// and by_symbol leads from a symbol back to type and position.
Result<uint32_t, std::string> register_enum_type(EnumTable& table, std::string_view name,
                                                 std::span<const std::string> variant_names,
                                                 values::SymbolTable& symbols) {
    // Checked before anything is interned or stored, so a refused enum leaves the table and the
    // symbols unchanged.
    if (variant_names.size() > kMaxEnumVariants) {
        return err("enum '" + std::string(name) + "' has " + std::to_string(variant_names.size()) +
                   " variants, max is " + std::to_string(kMaxEnumVariants));
    }
    EnumType type;
    type.name = std::string(name);
    // The index is the place the type will take in types, so nothing may be added there before the
    // push_back below.
    type.index = static_cast<uint32_t>(table.types.size());
    type.variants.reserve(variant_names.size());
    std::string text;
    for (size_t position = 0; position < variant_names.size(); ++position) {
        const std::string& variant = variant_names[position];
        // Symbols are interned under the qualified name: enum Color with variant Red gives
        // "Color.Red".
        text.assign(name);
        text += '.';
        text += variant;
        uint32_t symbol = symbols.intern(text);
        table.by_symbol[symbol] = EnumVariantPlace{type.index, static_cast<uint16_t>(position)};
        type.variants.push_back(EnumVariant{variant, symbol});
    }
    // Must run before the move below, which empties type.name.
    table.by_name[type.name] = type.index;
    table.types.push_back(std::move(type));
    return table.types.back().index;
}

// Expects the bare variant name, without the enum's prefix; the first match wins.
std::optional<uint32_t> enum_variant_symbol(std::span<const EnumVariant> variants, std::string_view name) {
    for (const EnumVariant& variant : variants) {
        if (variant.name == name) return variant.symbol;
    }
    return std::nullopt;
}

}  // namespace morvel::vm
