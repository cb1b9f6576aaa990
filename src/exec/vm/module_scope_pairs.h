// ModuleScopePairs: the local slots of a module code whose names the VM name map also holds,
// each with the position of its entry there, remembered for one shape of the map. The return
// into the outermost frame brings those slots up to date after every call; with the pairs at
// hand it compares words instead of looking every slot's name up.
//
// A slot is brought up to its entry only when some other holder wrote the entry (or made it)
// since the frame last synced: every such write is noted on the map (NameMap::note_write), which
// stamps the entry with the map's write count. The module code's own stores leave the stamps
// alone, so a slot the code writes without its entry (a loop variable, an exception binding, a
// pattern target named like a module variable) keeps what the code stored. A return that finds
// the write count as the frame synced it has nothing to bring up: one comparison.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace morvel::vm {

struct ModuleScopePairs {
    uint64_t code_serial = 0;  // CodeObject::serial() of the module code (0: none)
    uint64_t version = 0;      // NameMap::version() the pairs were found at
    std::vector<std::pair<uint64_t, uint32_t>> pairs;  // (slot, entry position), in slot-map order
    // The frame last synced (null: none since the run started, or the frame's locals were
    // written another way since, so the next return also fills its unset slots), and the map's
    // write count it synced at: entries stamped later were written by others since.
    const void* synced_frame = nullptr;
    uint64_t synced_writes = 0;
};

}  // namespace morvel::vm
