// A VM's SymbolTable: the text behind each tag-3 word. Symbols are never removed, so numbers
// are dense from 0 and stable for the table's life. Texts interned by the engine are enum
// variants, "Enum.Variant"; the first "." divides the two when a symbol goes back to Python.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace morvel::values {

class SymbolTable {
public:
    SymbolTable() = default;
    SymbolTable(const SymbolTable& other);
    SymbolTable& operator=(const SymbolTable& other);
    SymbolTable(SymbolTable&&) = default;  // deque moves keep element addresses
    SymbolTable& operator=(SymbolTable&&) = default;

    // The text's number, appending the text when it is new. Comparison is byte-wise.
    uint32_t intern(std::string_view text);
    std::optional<uint32_t> find(std::string_view text) const;
    std::optional<std::string_view> text(uint32_t index) const;
    std::size_t size() const { return names_.size(); }

private:
    // The index keys view into names_, whose elements never move.
    std::deque<std::string> names_;
    std::unordered_map<std::string_view, uint32_t> index_;
};

inline uint32_t intern_symbol(SymbolTable& table, std::string_view text) { return table.intern(text); }

// The text's number in the thread's current SymbolTable; absent when no table is current.
std::optional<uint32_t> lookup_symbol(std::string_view text);

}  // namespace morvel::values
