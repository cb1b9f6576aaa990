// Registration and look-up of user enum types.
#include "runtime/enum_table.h"

#include "values/thread_context.h"

namespace morvel::vm {

Result<uint32_t, std::string> register_enum_type(EnumTable& table, std::string_view name,
                                                 std::span<const std::string> variant_names,
                                                 values::SymbolTable& symbols) {
    // At the limit of 65535 variants the last position is 65534, so the cast to uint16_t below
    // cannot truncate.
    if (variant_names.size() > kMaxEnumVariants) {
        return err("enum '" + std::string(name) + "' has " + std::to_string(variant_names.size()) +
                   " variants, max is " + std::to_string(kMaxEnumVariants));
    }
    EnumType type;
    type.name = std::string(name);
    // The index is the table's size before the append, so nothing else may be added to `types`
    // until the push_back below.
    type.index = static_cast<uint32_t>(table.types.size());
    type.variants.reserve(variant_names.size());
    std::string text;
    for (size_t position = 0; position < variant_names.size(); ++position) {
        const std::string& variant = variant_names[position];
        text.assign(name);
        text += '.';
        text += variant;
        uint32_t symbol = symbols.intern(text);
        // Assignment overwrites, so redefining an enum moves a shared symbol such as "Color.Red"
        // to the new record, while the old record keeps its own variant list.
        table.by_symbol[symbol] = EnumVariantPlace{type.index, static_cast<uint16_t>(position)};
        type.variants.push_back(EnumVariant{variant, symbol});
    }
    // This must come before the move, which leaves `type.name` unspecified.
    table.by_name[type.name] = type.index;
    table.types.push_back(std::move(type));
    return table.types.back().index;
}

std::optional<uint32_t> enum_variant_symbol(std::span<const EnumVariant> variants, std::string_view name) {
    for (const EnumVariant& variant : variants) {
        if (variant.name == name) return variant.symbol;
    }
    return std::nullopt;
}

std::optional<uint32_t> resolve_name_in_vm(std::string_view enum_name, std::string_view variant_name) {
    const values::VmThreadContext& context = values::vm_thread_context();
    if (context.enums == nullptr || context.symbols == nullptr) return std::nullopt;
    EnumTable& table = *context.enums;
    values::SymbolTable& symbols = *context.symbols;
    std::string text(enum_name);
    text += '.';
    text += variant_name;
    // A hit returns before any enum is consulted, so it registers nothing.
    if (auto known = symbols.find(text)) return known;
    auto named = table.by_name.find(std::string(enum_name));
    if (named != table.by_name.end()) {
        if (auto symbol = enum_variant_symbol(table.types[named->second].variants, variant_name)) return symbol;
    }
    // If "Color" is registered without "Blue", "Color.Blue" gets a symbol but no entry in
    // `by_symbol`. If "Color" is unknown, the registration below interns the same text again, gets
    // this same symbol and maps it to position 0. Interning leaves `by_name` alone, so `named` is
    // still valid for the comparison.
    const uint32_t symbol = symbols.intern(text);
    if (named == table.by_name.end()) {
        const std::string single[] = {std::string(variant_name)};
        // One variant is always within the limit.
        (void)register_enum_type(table, enum_name, single, symbols);
    }
    return symbol;
}

}  // namespace morvel::vm
