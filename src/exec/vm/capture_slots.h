// CaptureSlots: which locals of a code object MakeFunction has to look at. A function captures
// the locals whose names the VM name map does not hold. Module-level code mirrors every named
// local into the scope right after storing it (StoreLocal then StoreScope of the same name), so
// in a frame without a closure such a local, once set, is always in the name map: looking at it
// again for every function a module defines made a module of N functions cost N² steps. The
// slots that are not mirrored that way (parameters, loop counters, exception bindings, pattern
// targets, every local of a function body) are listed once per code object, in slot-map order,
// and MakeFunction looks only at those.
#pragma once

#include "bytecode/code_object.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morvel::vm {

struct CaptureSlotList {
    compiler::CodeRef code;  // held, so the key below is never a reused address
    // Slot-map entries a closure-less frame must look at, in the slot map's order.
    std::vector<std::pair<const std::string*, uint64_t>> unmirrored;
};

// The slot-map entries of `code` whose locals may be set while their names are outside the VM
// name map, for a frame without a closure.
std::vector<std::pair<const std::string*, uint64_t>> unmirrored_slots(const compiler::CodeObject& code);

class CaptureSlotCache {
public:
    // The list for `code`, worked out on first use.
    const CaptureSlotList& of(const compiler::CodeObject& code);
    bool empty() const { return lists_.empty(); }
    void clear() { lists_.clear(); }

private:
    // Bounded: a program that makes functions in many code objects starts the cache over.
    static constexpr size_t kMaxEntries = 64;
    std::unordered_map<const compiler::CodeObject*, CaptureSlotList> lists_;
};

}  // namespace morvel::vm
