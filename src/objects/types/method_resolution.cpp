/*
 * Computes the order in which a struct's ancestors are searched. Each base name is turned into its
 * own list, the declared bases are added as a last list, and the merge repeatedly takes a name
 * that no remaining list still holds behind its head. An unknown base or an order that cannot
 * satisfy all lists ends in a TypeDefinitionError.
 */
#include "objects/types/method_resolution.h"

#include "objects/types/name_set.h"
#include "objects/types/struct_type_table.h"
#include "runtime/exception_kind.h"

#include <unordered_map>

namespace morvel::types {
namespace {

Result<std::vector<std::string>, TypeDefinitionError> base_sequence(std::string_view base,
                                                                    const BaseSequenceLookup& lookup) {
    BaseLookup found = lookup(base);
    switch (found.outcome) {
        case BaseLookup::Outcome::Found:
            return std::move(found.mro);
        case BaseLookup::Outcome::NotAStructType: {
            auto kind = exceptions::exception_kind_from_name(base);
            // Any other name leaves the switch and ends in the same unknown-base error as a failed
            // lookup.
            if (kind != exceptions::ExceptionKind::NotBuiltin) return exceptions::exception_mro(kind);
            break;
        }
        case BaseLookup::Outcome::LookupFailed:
            break;
    }
    return err(unknown_base_error(base));
}

// The merge proper. Instead of searching every sequence's tail for each candidate, it keeps the
// number of occurrences of each name at position 1 or later across the remaining sequences: a
// head is acceptable exactly when that number is zero. Removing a head moves only the next
// element out of a tail, so the merge stays linear in the total length.
Result<std::vector<std::string>, TypeDefinitionError> c3_merge(std::string_view struct_name,
                                                               std::vector<std::vector<std::string>> sequences) {
    // The keys view strings inside `sequences`, which therefore must not be changed during the
    // merge; `heads` advances instead of elements being erased.
    std::unordered_map<std::string_view, std::size_t> tail_occurrences;
    for (const auto& sequence : sequences)
        for (std::size_t i = 1; i < sequence.size(); ++i) ++tail_occurrences[sequence[i]];
    std::vector<std::size_t> heads(sequences.size(), 0);

    std::vector<std::string> result{std::string(struct_name)};
    for (;;) {
        const std::string* chosen = nullptr;
        bool any_left = false;
        // The earliest list with an acceptable head wins, which lets the first declared base's
        // ancestors come as early as the other lists permit.
        for (std::size_t s = 0; s < sequences.size(); ++s) {
            if (heads[s] == sequences[s].size()) continue;
            any_left = true;
            const std::string& head = sequences[s][heads[s]];
            auto tail = tail_occurrences.find(head);
            if (tail == tail_occurrences.end() || tail->second == 0) {
                chosen = &head;
                break;
            }
        }
        if (!any_left) return result;
        // Names are left but each head is blocked. Lists [A], [B, A] and bases [A, B] do this: A
        // waits behind B and B behind A. A base declared twice fails likewise, since it sits in
        // the tail of the base list.
        if (chosen == nullptr) return err(inconsistent_mro_error(struct_name));
        result.push_back(*chosen);
        const std::string& name = result.back();
        for (std::size_t s = 0; s < sequences.size(); ++s) {
            if (heads[s] == sequences[s].size() || sequences[s][heads[s]] != name) continue;
            // For S with lists [A, O], [B, O] and bases [A, B], the counts start as O 2, B 1.
            // Taking A lowers them to O 1, B 0, so O is passed over and B taken; that brings O to
            // 0, giving S, A, B, O.
            if (++heads[s] < sequences[s].size()) --tail_occurrences[sequences[s][heads[s]]];
        }
    }
}

}  // namespace

Result<std::vector<std::string>, TypeDefinitionError> c3_struct_mro(std::string_view struct_name,
                                                                    std::span<const std::string> bases,
                                                                    const BaseSequenceLookup& lookup) {
    std::vector<std::vector<std::string>> sequences;
    sequences.reserve(bases.size() + 1);
    for (const std::string& base : bases) {
        auto sequence = base_sequence(base, lookup);
        if (!sequence) return err(std::move(sequence).error());
        sequences.push_back(std::move(*sequence));
    }
    // This list makes the result keep the declared order of the bases. With no bases it is empty,
    // and the result is the struct's name alone.
    sequences.emplace_back(bases.begin(), bases.end());
    return c3_merge(struct_name, std::move(sequences));
}

Result<std::vector<std::string>, TypeDefinitionError> vm_compute_struct_mro(std::string_view struct_name,
                                                                            std::span<const std::string> bases,
                                                                            std::span<const values::StructType> types) {
    return c3_struct_mro(struct_name, bases, [types](std::string_view base) {
        const values::StructType* type = find_struct_type(types, base);
        // The default outcome is NotAStructType, so builtin exception names are tried after the
        // table, and a struct type of the same name takes precedence.
        if (type == nullptr) return BaseLookup{};
        return BaseLookup{BaseLookup::Outcome::Found, type->mro};
    });
}

}  // namespace morvel::types
