// ModuleScopePairs: the local slots of a module code whose names the VM name map also holds,
// each with the position of its entry there, remembered for one shape of the map. The return
// into the outermost frame brings those slots up to date after every call; with the pairs at
// hand it compares words instead of looking every slot's name up.
//
// Most of those slots are mirrored: the code writes them only by a StoreLocal followed at once
// by the StoreScope of the same name, and the StoreScope writes the slot and the entry alike.
// Once a return found every pair equal, a mirrored pair stays equal until some other holder
// writes the entry; every such write raises the map's write count (NameMap::note_write). So a
// return that finds the count, the map's shape and the frame as they were compares only the
// slots the code also writes without a mirror (loop counters, exception bindings, pattern
// targets), which may differ from their entries at any time.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace morvel::vm {

struct ModuleScopePairs {
    uint64_t code_serial = 0;  // CodeObject::serial() of the module code (0: none)
    uint64_t version = 0;      // NameMap::version() the pairs were found at
    std::vector<std::pair<uint64_t, uint32_t>> pairs;  // (slot, entry position), in slot-map order
    // The pairs whose slots are not mirrored, in the same order.
    std::vector<std::pair<uint64_t, uint32_t>> unmirrored;
    // The frame whose every pair was last found equal (null: none since the pairs or the run
    // changed, or since the frame's locals were written another way), and the map's write count
    // at that moment.
    const void* synced_frame = nullptr;
    uint64_t synced_writes = 0;
};

}  // namespace morvel::vm
