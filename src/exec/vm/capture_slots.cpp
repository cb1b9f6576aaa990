// Finding the locals that module-level code mirrors into the scope.
#include "exec/vm/capture_slots.h"

#include "bytecode/opcode.h"
#include "bytecode/operand_layout.h"

namespace morvel::vm {

// Scans the bytecode once and clears a slot's flag at the first write that no scope store mirrors,
// then lists the slot-map entries that may be set without their name being in the name map. A
// doubtful slot is listed, since a needless look costs only time while a skipped one would lose a
// capture.
std::vector<std::pair<const std::string*, uint64_t>> unmirrored_slots(const compiler::CodeObject& code) {
    using compiler::OpCode;
    const auto bytecode = code.bytecode();
    const auto& names = code.names();
    const auto& varnames = code.varnames();
    // A slot no scanned instruction writes keeps its flag and is skipped, unless it is a
    // parameter.
    std::vector<bool> mirrored(varnames.size(), true);
    bool every_slot = false;
    for (size_t i = 0; i < bytecode.size() && !every_slot; ++i) {
        const compiler::Instruction& ins = bytecode[i];
        switch (ins.op) {
            case OpCode::StoreLocal: {
                if (ins.arg >= mirrored.size()) break;
                // The pair must be adjacent and name the same variable. One store without its
                // mirror is enough to list the slot, and later mirrored stores do not set the flag
                // again.
                const bool followed = i + 1 < bytecode.size() && bytecode[i + 1].op == OpCode::StoreScope &&
                                      bytecode[i + 1].arg < names.size() && names[bytecode[i + 1].arg] == varnames[ins.arg];
                if (!followed) mirrored[ins.arg] = false;
                break;
            }
            case OpCode::ForRangeInt: {
                const auto loop = compiler::decode_range_loop(ins.arg);
                if (loop.counter_slot < mirrored.size()) mirrored[loop.counter_slot] = false;
                if (loop.end_slot < mirrored.size()) mirrored[loop.end_slot] = false;
                break;
            }
            case OpCode::ForRangeStep: {
                const auto step = compiler::decode_range_step(ins.arg);
                if (step.counter_slot < mirrored.size()) mirrored[step.counter_slot] = false;
                break;
            }
            // Patterns write the slots they name: nothing is taken as mirrored.
            case OpCode::MatchPatternVM:
            case OpCode::MatchAssignPatternVM:
            case OpCode::BindMatch:
                every_slot = true;
                break;
            default:
                break;
        }
    }
    // Arguments are bound at entry.
    uint64_t parameters = code.nargs();
    // With 2 named parameters and the *args slot at index 2, slots 0 to 2 count as parameters.
    if (code.vararg_idx() >= 0) parameters = std::max<uint64_t>(parameters, static_cast<uint64_t>(code.vararg_idx()) + 1);
    std::vector<std::pair<const std::string*, uint64_t>> listed;
    for (const auto& [name, slot] : code.slotmap()) {
        // A slot beyond the variable names has no flag to rely on, so it is listed.
        const bool skip = !every_slot && slot >= parameters && slot < mirrored.size() && mirrored[slot];
        if (!skip) listed.emplace_back(&name, slot);
    }
    return listed;
}

// Matches by identity. The pointer goes into the vector, so it holds only until a shape is added
// or the list is cleared.
CapturedShape* CaptureSlotList::shape_made_from(PyObject* object) {
    for (CapturedShape& shape : shapes)
        if (shape.object.get() == object) return &shape;
    return nullptr;
}

CapturedShape& CaptureSlotList::remember_shape(PyObject* object, compiler::CodeRef code) {
    if (CapturedShape* known = shape_made_from(object)) {
        *known = CapturedShape{py::Ref::borrow(object), std::move(code), {}, 0};
        return *known;
    }
    // A code that makes functions from many codes starts over rather than search a long list.
    constexpr size_t kMaxShapes = 8;
    // The ninth distinct object empties the list and becomes its only entry, which ends every
    // earlier pointer or reference to a shape.
    if (shapes.size() >= kMaxShapes) shapes.clear();
    return shapes.emplace_back(CapturedShape{py::Ref::borrow(object), std::move(code), {}, 0});
}

CaptureSlotList& CaptureSlotCache::find_or_make(const compiler::CodeObject& code) {
    auto found = lists_.find(&code);
    if (found == lists_.end()) {
        // Clearing also destroys the list that the last answer points to; both last-answer fields
        // are set again below before anything reads them.
        if (lists_.size() >= kMaxEntries) lists_.clear();
        CaptureSlotList list{compiler::CodeRef::share(&code), unmirrored_slots(code), {}};
        found = lists_.emplace(&code, std::move(list)).first;
    }
    last_code_ = &code;
    last_list_ = &found->second;
    return found->second;
}

}  // namespace morvel::vm
