/*
 * Maps texts to dense numbers and back: a deque holds each text at the position equal to its
 * number, and a hash index keyed by views into that deque finds the number again.
 */
#include "values/symbol_table.h"

#include "values/thread_context.h"

namespace morvel::values {

SymbolTable::SymbolTable(const SymbolTable& other) : names_(other.names_) {
    // The index is rebuilt because copied keys would still view the other table's strings.
    index_.reserve(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) index_.emplace(names_[i], static_cast<uint32_t>(i));
}

SymbolTable& SymbolTable::operator=(const SymbolTable& other) {
    if (this != &other) *this = SymbolTable(other);
    return *this;
}

uint32_t SymbolTable::intern(std::string_view text) {
    if (auto found = index_.find(text); found != index_.end()) return found->second;
    // Numbers are 32-bit; memory runs out long before 2^32 texts.
    auto number = static_cast<uint32_t>(names_.size());
    // The key must view the stored string, since the caller's text need not outlive the call.
    const std::string& stored = names_.emplace_back(text);
    index_.emplace(stored, number);
    return number;
}

std::optional<uint32_t> SymbolTable::find(std::string_view text) const {
    if (auto found = index_.find(text); found != index_.end()) return found->second;
    return std::nullopt;
}

std::optional<std::string_view> SymbolTable::text(uint32_t index) const {
    if (index >= names_.size()) return std::nullopt;
    return std::string_view(names_[index]);
}

std::optional<uint32_t> lookup_symbol(std::string_view text) {
    const SymbolTable* table = vm_thread_context().symbols;
    if (table == nullptr) return std::nullopt;
    return table->find(text);
}

}  // namespace morvel::values
