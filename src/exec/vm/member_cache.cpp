// Resolving a name in a struct type for the member caches.
#include "exec/vm/member_cache.h"

#include "exec/vm/super_proxy_support.h"
#include "python/ref.h"
#include "runtime/python_values.h"

#include <Python.h>

namespace morvel::vm {

namespace {

using compiler::MemberCacheEntry;

// The entry of a method that runs as a plain frame, or a general one.
MemberCacheEntry method_entry(MemberCacheEntry entry, const values::ObjectRef& method, MemberKind kind) {
    const auto parts_of = function_word_forms().compiled_parts;
    // Each early return hands back the entry as resolve_member made it, kind General with the
    // type's serial set, so a refusal is remembered too and is not worked out again on the next
    // lookup.
    if (parts_of == nullptr || method.empty()) return entry;
    auto object = method.object();
    if (!object) return entry;
    py::Ref held = py::Ref::steal(*object);
    CompiledFunctionParts parts;
    // A function of a function table would run against whichever table is current.
    if (!parts_of(held.get(), parts) || parts.table_bound || !parts.code) return entry;
    const compiler::CodeObject& code = *parts.code;
    if (code.vararg_idx() >= 0 || !code.defaults().empty() || code.nargs() > code.nlocals()) return entry;
    // An instance method needs at least one parameter to take the receiver, so a count of 0 stays
    // General.
    if (kind == MemberKind::Method && (code.nargs() == 0 || code_reads_super(code))) return entry;
    entry.kind = static_cast<uint32_t>(kind);
    entry.position = static_cast<uint32_t>(code.nargs());
    // Borrowed: the function object held by the type's table keeps both.
    entry.code = parts.code.get();
    entry.closure = parts.closure.get();
    return entry;
}

}  // namespace

MemberCacheEntry resolve_member(const values::StructType& type, std::string_view name) {
    MemberCacheEntry entry;
    entry.type_serial = type.serial;
    entry.kind = static_cast<uint32_t>(MemberKind::General);
    // A field hides a method of the same name: with fields x and y, "y" gives kind Field and
    // position 1, and the method tables are not searched.
    for (size_t i = 0; i < type.fields.size(); ++i) {
        if (type.fields[i].name == name) {
            entry.kind = static_cast<uint32_t>(MemberKind::Field);
            entry.position = static_cast<uint32_t>(i);
            return entry;
        }
    }
    // A name found here ends the search even when method_entry leaves it General; the static
    // methods are not tried after it.
    if (const values::ObjectRef* method = type.methods.find(name)) {
        return method_entry(entry, *method, MemberKind::Method);
    }
    if (const values::ObjectRef* method = type.static_methods.find(name)) {
        return method_entry(entry, *method, MemberKind::StaticMethod);
    }
    return entry;
}

const MemberCacheEntry& member_entry_miss(compiler::MemberCache& cache, std::string_view name,
                                          const values::StructType& type) {
    // A hit here does not swap the entries, so two alternating types settle in the two places
    // without further copying.
    if (cache.entries[1].type_serial == type.serial) return cache.entries[1];
    MemberCacheEntry resolved = resolve_member(type, name);
    // The old first entry must move before it is overwritten. With entries B, A, a miss for type C
    // leaves C, B and drops A. The reference returned points into the cache, so a later miss on
    // this name can change what it shows.
    cache.entries[1] = cache.entries[0];
    cache.entries[0] = resolved;
    return cache.entries[0];
}

const MemberCacheEntry* slot_member_entry_miss(const compiler::CodeObject& code, uint32_t index,
                                               const values::StructRegistry& registry, const values::StructSlot& slot) {
    if (slot.type_index >= registry.types.size()) return nullptr;
    // The type's own serial decides here, not the slot's copy, so a slot that keeps 0 still finds
    // its entry.
    return &member_entry(code, index, registry.types[slot.type_index]);
}

}  // namespace morvel::vm
