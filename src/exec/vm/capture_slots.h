// CaptureSlots: which locals of a code object MakeFunction has to look at. A function made in a
// function frame captures every set local; one made at module level, the locals whose names the
// VM name map does not hold. Module-level code mirrors every named
// local into the scope right after storing it (StoreLocal then StoreScope of the same name), so
// in a frame without a closure such a local, once set, is always in the name map: looking at it
// again for every function a module defines made a module of N functions cost N² steps. The
// slots that are not mirrored that way (parameters, loop counters, exception bindings, pattern
// targets, every local of a function body) are listed once per code object, in slot-map order,
// and MakeFunction looks only at those.
#pragma once

#include "bytecode/code_object.h"
#include "python/ref.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morvel::vm {

// The names one MakeFunction captured, in capture order (the slot map's own strings), up to a few.
class CapturedNames {
public:
    static constexpr size_t kMax = 8;
    void add(const std::string* name) {
        if (count_ < kMax) names_[count_] = name;
        ++count_;
    }
    size_t size() const { return count_; }
    bool fits() const { return count_ <= kMax; }
    bool operator==(const CapturedNames& other) const {
        if (count_ != other.count_ || !fits()) return false;
        for (size_t i = 0; i < count_; ++i)
            if (names_[i] != other.names_[i]) return false;
        return true;
    }

private:
    std::array<const std::string*, kMax> names_{};
    size_t count_ = 0;
};

// What one frame's code last made a function from: the Python code object (held, so the key is
// never a reused address) with the code it holds, read once; what that function captured, and
// the version its captured map had then. A version proves only which name sits at which
// position, so a closure made there that captures the same names in the same order may take
// that version: the name loads of its code, remembered for the earlier closures, then hold for
// it from the first call. Any change of shape still gives a map a version of its own.
struct CapturedShape {
    py::Ref object;
    compiler::CodeRef code;
    CapturedNames names;
    uint64_t version = 0;
};

struct CaptureSlotList {
    compiler::CodeRef code;  // held, so the key below is never a reused address
    // Slot-map entries a closure-less frame must look at, in the slot map's order.
    std::vector<std::pair<const std::string*, uint64_t>> unmirrored;
    // One per function code made in this code, a few at most.
    std::vector<CapturedShape> shapes;
    // Whether the VM name map holds the name of each of the first 64 entries of `unmirrored`
    // (`named`), for those asked (`asked`), while the map keeps version `names_version`: the same
    // names then give the same answers. Only a module frame asks: a function frame captures
    // every set local.
    uint64_t names_version = 0;
    uint64_t asked = 0;
    uint64_t named = 0;

    // The shape remembered for functions made from the code object `object` (borrowed), else null.
    CapturedShape* shape_made_from(PyObject* object);
    // A fresh shape (version 0) for functions made from `object`, which holds `code` (in place of
    // what was remembered for it).
    CapturedShape& remember_shape(PyObject* object, compiler::CodeRef code);
};

// The slot-map entries of `code` whose locals may be set while their names are outside the VM
// name map, for a frame without a closure.
std::vector<std::pair<const std::string*, uint64_t>> unmirrored_slots(const compiler::CodeObject& code);

class CaptureSlotCache {
public:
    // The list for `code`, worked out on first use.
    CaptureSlotList& of(const compiler::CodeObject& code) {
        // A loop makes its functions in one code object: the last list answers without hashing.
        // Its node stays where it is until the map is cleared, which forgets it too.
        if (&code == last_code_) return *last_list_;
        return find_or_make(code);
    }
    bool empty() const { return lists_.empty(); }
    void clear() {
        lists_.clear();
        last_code_ = nullptr;
        last_list_ = nullptr;
    }

private:
    CaptureSlotList& find_or_make(const compiler::CodeObject& code);

    // Bounded: a program that makes functions in many code objects starts the cache over.
    static constexpr size_t kMaxEntries = 64;
    std::unordered_map<const compiler::CodeObject*, CaptureSlotList> lists_;
    // The list `of` answered last (its list holds the code, so the address is not reused).
    const compiler::CodeObject* last_code_ = nullptr;
    CaptureSlotList* last_list_ = nullptr;
};

}  // namespace morvel::vm
