/*
 * Moves a pipeline VM's enum symbols over to the tables of the run around it. reintern_symbols
 * walks the VM's enums, interns each variant's text in the outer table and notes the indexes that
 * differ. That map then drives one pass over the host's globals and one over the captured names of
 * closures. It is also returned, so that the caller can put the run's result word through apply().
 */
#include "engine/pipeline/symbol_reinterning.h"

#include "host/globals.h"
#include "runtime/enum_table.h"
#include "runtime/function_table.h"
#include "runtime/native_closure_scope.h"
#include "values/thread_context.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morvel::engine {
namespace {

using SymbolMap = std::unordered_map<uint32_t, uint32_t>;

// An empty result means there is nothing to rewrite. The map is looked up once and not followed
// further: with 3 to 7 and 7 to 9 in it, word 3 becomes 7. A word must therefore be renumbered
// only once, as a second pass would turn that 7 into 9.
std::optional<values::Value> renumbered(values::Value word, const SymbolMap& map) {
    if (!word.is_symbol()) return std::nullopt;
    auto found = map.find(word.index());
    if (found == map.end()) return std::nullopt;
    return values::Value::symbol(found->second);
}

void renumber_globals(hosts::Globals& globals, const SymbolMap& map) {
    std::vector<std::pair<std::string, values::Value>> changes;
    // Changes are collected first and written after the loop, so the map is not modified while its
    // entries are being walked.
    for (const vm::NameMap::Entry& entry : globals.entries().entries()) {
        if (auto word = renumbered(entry.value, map)) changes.emplace_back(entry.name, *word);
    }
    // Symbol words carry no count, so replacing one cannot fail on a release.
    for (const auto& [name, word] : changes) (void)globals.set(name, word);
}

void renumber_closures(values::FunctionTable& functions, const SymbolMap& map) {
    for (values::FunctionEntry& entry : functions.entries) {
        if (!entry.closure) continue;
        std::vector<std::pair<std::string, values::Value>> changes;
        for (const vm::NameMap::Entry& captured : entry.closure->captured().entries()) {
            if (auto word = renumbered(captured.value, map)) changes.emplace_back(captured.name, *word);
        }
        for (const auto& [name, word] : changes) entry.closure->capture(name, word);
    }
}

}  // namespace

values::Value SymbolRenumbering::apply(values::Value word) const {
    return renumbered(word, indexes).value_or(word);
}

SymbolRenumbering reintern_symbols(vm::VM& vm, hosts::VMHost* host) {
    SymbolRenumbering renumbering;
    const values::VmThreadContext& current = values::vm_thread_context();
    values::SymbolTable* outer_symbols = current.symbols;
    values::EnumRegistry* outer_enums = current.enums;
    // If the current symbol table is the VM's own, its indexes already hold and there is nothing
    // to translate.
    if (outer_symbols == nullptr || outer_enums == nullptr || outer_symbols == &vm.symbols) return renumbering;
    if (outer_enums == &vm.enums || vm.enums.types.empty()) return renumbering;

    SymbolMap& map = renumbering.indexes;
    for (const vm::EnumType& type : vm.enums.types) {
        std::vector<std::string> variant_names;
        variant_names.reserve(type.variants.size());
        for (const vm::EnumVariant& variant : type.variants) {
            variant_names.push_back(variant.name);
            const uint32_t old_index = variant.symbol;
            auto text = vm.symbols.text(old_index);
            if (!text) continue;
            const uint32_t new_index = values::intern_symbol(*outer_symbols, *text);
            // Equal indexes stay out of the map. A symbol shared by variants of two enums gets
            // here twice, but its text interns to the same index and emplace keeps the first
            // entry.
            if (new_index != old_index) map.emplace(old_index, new_index);
        }
        // The outer registry takes the enum as a new record; its variant count was accepted once.
        (void)vm::register_enum_type(*outer_enums, type.name, variant_names, *outer_symbols);
    }
    // The enums are registered by now even when every index agreed; only the rewriting of words is
    // skipped.
    if (map.empty()) return renumbering;
    if (host != nullptr) renumber_globals(*host->globals(), map);
    renumber_closures(*vm.function_table, map);
    return renumbering;
}

}  // namespace morvel::engine
