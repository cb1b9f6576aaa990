/*
 * Collects the instructions, names and local slots of one code object while a body is compiled.
 * Loads and stores choose between a local slot and the scope by nesting depth, captured names and
 * whether a loop is synchronised. A mark taken earlier lets the emitter drop what was added since,
 * and take_tables threads the jumps and moves the result out. reset_core must run before the next
 * body, because some state, such as the instructions, outlives take_tables.
 */
#include "bytecode/emitter_core.h"

#include "bytecode/jump_threading.h"
#include "bytecode/native_readers.h"

#include <algorithm>

namespace morvel::compiler {

void EmitterCore::reset_core(size_t expected_nodes) {
    instructions_.clear();
    line_table_.clear();
    // Most nodes emit one or two instructions; the vectors grow past this only for big bodies.
    size_t expected = std::min<size_t>(expected_nodes * 2 + 8, kMaxCodeInstructions);
    // Ten nodes reserve 28 entries in each vector; the cap stops a huge node count from reserving
    // more than the instruction limit.
    instructions_.reserve(expected);
    line_table_.reserve(expected);
    names_.clear();
    varnames_.clear();
    name_lookup_.clear();
    local_lookup_.clear();
    name_ = "<module>";
    loops_.clear();
    writeback_.clear();
    scopes_.assign(1, {});
    // A failed compilation may leave these behind; the next one must not see them.
    pending_name_.reset();
    regions_.clear();
    open_saves_.clear();
    ended_loop_names_.clear();
    captured_.clear();
    nargs_ = 0;
    depth_ = 0;
    position_ = 0;
    record_scope_loads_ = false;
    statement_context_ = false;
    sync_mode_ = false;
    label_at_ = UINT32_MAX;
}

EmitterCore::CoreMark EmitterCore::mark_core() const {
    // The names and locals only grow at the end, so their sizes are enough to undo additions. The
    // captured names have no such order and are copied whole.
    return CoreMark{here(), position_, names_.size(), varnames_.size(), captured_};
}

uint32_t EmitterCore::emit(OpCode op, uint32_t arg) {
    instructions_.push_back(Instruction{arg, op});
    // The line table runs parallel to the instructions, one position for each, so both must always
    // grow and shrink together.
    line_table_.push_back(position_);
    return static_cast<uint32_t>(instructions_.size() - 1);
}

void EmitterCore::rewind_core(CoreMark mark) {
    instructions_.resize(mark.instructions);
    line_table_.resize(mark.instructions);
    // A label exactly at the mark still points at the next instruction to be emitted and is kept;
    // only one past the mark is forgotten.
    if (label_at_ > mark.instructions) label_at_ = UINT32_MAX;
    position_ = mark.position;
    while (names_.size() > mark.names) {
        // The lookup entry goes first, while the string that serves as its key still exists.
        name_lookup_.erase(names_.back());
        names_.pop_back();
    }
    while (varnames_.size() > mark.varnames) {
        local_lookup_.erase(varnames_.back());
        varnames_.pop_back();
    }
    captured_ = std::move(mark.captured);
}

uint32_t EmitterCore::name_index(std::string_view name) {
    if (auto found = name_lookup_.find(name); found != name_lookup_.end()) return found->second;
    auto index = static_cast<uint32_t>(names_.size());
    names_.emplace_back(name);
    name_lookup_.emplace(names_.back(), index);
    return index;
}

uint32_t EmitterCore::add_local(std::string_view name) {
    // Every store goes through here: a lambda's own store is bound again right after it.
    for (BlockBindings& bindings : scopes_) bindings.forget(name);
    if (!ended_loop_names_.empty())
        if (auto ended = ended_loop_names_.find(name); ended != ended_loop_names_.end()) ended_loop_names_.erase(ended);
    // A name keeps the slot it was first given, however often it is stored.
    if (auto found = local_lookup_.find(name); found != local_lookup_.end()) return found->second;
    auto slot = static_cast<uint32_t>(varnames_.size());
    varnames_.emplace_back(name);
    local_lookup_.emplace(varnames_.back(), slot);
    return slot;
}

std::optional<uint32_t> EmitterCore::find_local(std::string_view name) const {
    if (auto found = local_lookup_.find(name); found != local_lookup_.end()) return found->second;
    return std::nullopt;
}

void EmitterCore::emit_load(std::string_view name) {
    // A name in ended_loop_names_ is read from the scope even though it has a slot, until
    // add_local sees a new store to it.
    const bool ended = !ended_loop_names_.empty() && ended_loop_names_.contains(name);
    if (auto slot = find_local(name); slot && !ended) {
        emit(OpCode::LoadLocal, *slot);
        return;
    }
    emit(OpCode::LoadScope, name_index(name));
    // Recording the name here makes a later store to it at nonzero depth go to the scope instead
    // of a slot.
    if (record_scope_loads_) captured_.emplace(name);
}

void EmitterCore::emit_store(std::string_view name) {
    uint32_t slot = add_local(name);
    // Slots below nargs_ are written locally at any depth, with no copy to the scope.
    if (slot < nargs_) {
        emit(OpCode::StoreLocal, slot);
    } else if (depth_ != 0) {
        if (captured_.contains(name))
            emit(OpCode::StoreScope, name_index(name));
        else
            emit(OpCode::StoreLocal, slot);
    } else if (sync_mode_) {
        emit(OpCode::StoreLocal, slot);
        // Repeated stores in the loop add the name once, so the flush writes it back a single
        // time.
        bool listed = std::any_of(writeback_.begin(), writeback_.end(),
                                  [&](const NameSlot& entry) { return entry.first == name; });
        if (!listed) writeback_.emplace_back(std::string(name), slot);
    } else {
        // Both stores need the value, so it is duplicated first. This keeps slot and scope equal
        // after each such store.
        emit(OpCode::DupTop);
        emit(OpCode::StoreLocal, slot);
        emit(OpCode::StoreScope, name_index(name));
    }
}

void EmitterCore::flush_writeback() {
    // The list is left in place, so the same write-back can be emitted at more than one point.
    for (const auto& [name, slot] : writeback_) {
        emit(OpCode::LoadLocal, slot);
        emit(OpCode::StoreScope, name_index(name));
    }
}

EmitterCore::SyncSave EmitterCore::begin_loop_sync(const ir::IR& body, bool& sync) {
    SyncSave saved{sync_mode_, std::move(writeback_)};
    writeback_.clear();
    // Delaying scope stores is limited to depth zero and bodies without calls. For example, a loop
    // at depth 1 gives false, and sync_mode_ then keeps its earlier value.
    sync = depth_ == 0 && !contains_call(body);
    if (sync) sync_mode_ = true;
    return saved;
}

void EmitterCore::end_loop_sync(SyncSave saved) {
    sync_mode_ = saved.sync_mode;
    // This replaces the loop's own list with the enclosing one, so any flush for the loop has to
    // be emitted before it.
    writeback_ = std::move(saved.writeback);
}

CoreTables EmitterCore::take_tables() {
    CoreTables tables;
    // Both vectors go in together, so the positions still match the instructions after threading.
    ThreadedCode threaded = thread_jumps(instructions_, line_table_);
    tables.bytecode = std::move(threaded.bytecode);
    tables.line_table = std::move(threaded.line_table);
    // The slot map and the local count are read from varnames_ before it is moved out below.
    for (size_t slot = 0; slot < varnames_.size(); ++slot) tables.slotmap[varnames_[slot]] = slot;
    tables.nlocals = varnames_.size();
    tables.nargs = nargs_;
    tables.names = std::move(names_);
    tables.varnames = std::move(varnames_);
    tables.name = std::move(name_);
    names_.clear();
    varnames_.clear();
    name_lookup_.clear();
    local_lookup_.clear();
    return tables;
}

}  // namespace morvel::compiler
