// ModuleScopePairs: the local slots of a module code whose names the VM name map also holds,
// each with the position of its entry there, remembered for one shape of the map. The return
// into the outermost frame brings those slots up to date after every call; with the pairs at
// hand it compares words instead of looking every slot's name up.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace morvel::vm {

struct ModuleScopePairs {
    uint64_t code_serial = 0;  // CodeObject::serial() of the module code (0: none)
    uint64_t version = 0;      // NameMap::version() the pairs were found at
    std::vector<std::pair<uint64_t, uint32_t>> pairs;  // (slot, entry position), in slot-map order
};

}  // namespace morvel::vm
