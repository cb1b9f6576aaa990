// MemberCache: what the attribute and method-call instructions remember about one name of a code
// object, for the last two struct types they met with it (so a site that sees two types in turn
// stays served): the type's serial and what the name is in that type (a field's position, a
// method's code and closure); and, for Python receivers, which builtin method the name is. The VM fills and reads it; to the code object it is opaque words,
// not part of its content. Read and written only while the GIL is held, as every run of VM code
// holds it, and never across a call into Python, so no reader sees an entry half written.
#pragma once

#include <cstdint>

namespace morvel::compiler {

class CodeObject;

struct MemberCacheEntry {
    uint64_t type_serial = 0;  // 0: empty (no type has serial 0)
    uint32_t kind = 0;         // the VM's reading of the entry
    uint32_t position = 0;
    const CodeObject* code = nullptr;
    void* closure = nullptr;   // the VM's closure scope of `code`, null for none
};

struct MemberCache {
    MemberCacheEntry entries[2];
    // What the name is as a method of the exact builtins the VM calls itself (0: not yet read);
    // it depends on the name alone, and the receiver's exact type is tested at each call.
    uint32_t builtin_method = 0;
};

}  // namespace morvel::compiler
