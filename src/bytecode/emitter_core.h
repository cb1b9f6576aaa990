// EmitterCore: the part of compiler state that both bytecode compilers share and use the same way:
// the instruction and position vectors with jump patching, the name and local tables, the load
// and store rules for names, the open loops and regions that break, continue and return leave,
// sync mode with its write-backs, and the lambda binding stack. Everything that differs between
// the two compilers (constants, errors, nested functions, the listed scheme choices) lives in
// their flavours (compiler_flavors.h); this class knows nothing of them.
#pragma once

#include "bytecode/code_object.h"
#include "bytecode/instruction.h"
#include "ir/ir.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace morvel::compiler {

// More instructions than this in one code object fail the compilation; it bounds the code that
// hostile IR can make (finally parts are copied at every exit, so copies can multiply).
inline constexpr uint64_t kMaxCodeInstructions = uint64_t{1} << 22;

struct LoopEntry {
    LoopEntry(std::optional<uint32_t> target, bool iterator, size_t regions)
        : continue_target(target), iterator_on_stack(iterator), region_depth(regions) {}

    std::optional<uint32_t> continue_target;
    std::vector<uint32_t> break_jumps;
    std::vector<uint32_t> continue_jumps;
    bool iterator_on_stack = false;
    size_t region_depth = 0;  // regions open when the loop began; break and continue leave the rest
};

// A region that a jump out of it must close in order: a block (its PopBlock), or the protected
// body or handler chain of a try statement (its handlers and its finally part).
struct Region {
    enum class Kind : uint8_t { Block, Try };
    Kind kind = Kind::Block;
    uint32_t pop_block_arg = 0;
    const ir::IR* finally_body = nullptr;  // Try: the finally part, null when there is none
    bool has_handlers = false;             // Try: an except handler of this try is installed
    bool in_handler = false;               // Try: inside the handler chain, an exception is current

    static Region block(uint32_t pop_block_arg) { return Region{Kind::Block, pop_block_arg, nullptr, false, false}; }
    static Region try_body(const ir::IR* finally_body, bool has_handlers) {
        return Region{Kind::Try, 0, finally_body, has_handlers, false};
    }
    static Region handler_chain(const ir::IR* finally_body) { return Region{Kind::Try, 0, finally_body, false, true}; }
};

using NameSlot = std::pair<std::string, uint32_t>;

// The names an open block has bound lambdas to, latest last. A name stored any other way is
// forgotten: the patch after the next lambda must reach the block's functions through a local
// that still holds one of them.
struct BlockBindings {
    static constexpr uint32_t kForgotten = UINT32_MAX;
    std::vector<NameSlot> order;  // forgotten entries keep their place with kForgotten
    std::unordered_map<std::string, size_t, TextHash, std::equal_to<>> at;

    void forget(std::string_view name) {
        if (auto found = at.find(name); found != at.end()) {
            order[found->second].second = kForgotten;
            at.erase(found);
        }
    }
    // The slot of the latest name still bound, dropping forgotten entries behind it.
    std::optional<uint32_t> latest() {
        while (!order.empty() && order.back().second == kForgotten) order.pop_back();
        if (order.empty()) return std::nullopt;
        return order.back().second;
    }
    void add(std::string_view name, uint32_t slot) {
        forget(name);
        at.emplace(std::string(name), order.size());
        order.emplace_back(std::string(name), slot);
    }
};

// The tables of a finished code object that the core owns.
struct CoreTables {
    std::vector<Instruction> bytecode;  // after jump threading
    std::vector<uint32_t> line_table;
    std::vector<std::string> names;
    std::vector<std::string> varnames;
    SlotMap slotmap;
    std::string name;
    uint64_t nlocals = 0;
    uint64_t nargs = 0;
    std::optional<uint64_t> max_stack_depth;  // from the verifier's depth analysis; none when it refused
};

class EmitterCore {
public:
    // Empties every table and stack; `expected_nodes` sizes the instruction vectors.
    void reset_core(size_t expected_nodes);

    uint32_t here() const { return static_cast<uint32_t>(instructions_.size()); }
    // Out of line, so that the vectors' growth paths stay out of the recursive emitters' frames.
    uint32_t emit(OpCode op, uint32_t arg = 0);
    // One instruction at the given place; the current place stays for what follows.
    uint32_t emit_at(OpCode op, uint32_t position) {
        const uint32_t kept = std::exchange(position_, position);
        const uint32_t index = emit(op);
        position_ = kept;
        return index;
    }
    void patch(uint32_t at, uint32_t target) {
        instructions_[at].arg = target;
        if (target == here()) label_at_ = target;
    }
    void patch_here(uint32_t at) { patch(at, here()); }
    // Whether a jump already lands on the next instruction to be emitted.
    bool is_jump_target_here() const { return label_at_ == here(); }
    // The state before a construct that may have to be compiled again another way; rewinding
    // drops the instructions, positions, names and locals it added.
    struct CoreMark {
        uint32_t instructions;
        uint32_t position;
        size_t names;
        size_t varnames;
        std::unordered_set<std::string, TextHash, std::equal_to<>> captured;
    };
    CoreMark mark_core() const;
    void rewind_core(CoreMark mark);

    uint32_t name_index(std::string_view name);
    uint32_t add_local(std::string_view name);
    std::optional<uint32_t> find_local(std::string_view name) const;

    void emit_load(std::string_view name);
    // The value to store is on the operand stack; every path consumes it.
    void emit_store(std::string_view name);
    void flush_writeback();

    // Moves the finished tables out, the code threaded.
    CoreTables take_tables();

protected:
    // Sync mode around a loop body: the outer flag and write-back list come back at the end.
    struct SyncSave {
        bool sync_mode;
        std::vector<NameSlot> writeback;
    };
    SyncSave begin_loop_sync(const ir::IR& body, bool& sync);
    void end_loop_sync(SyncSave saved);

    std::vector<Instruction> instructions_;
    std::vector<uint32_t> line_table_;  // one position per instruction, always
    std::vector<std::string> names_;
    std::vector<std::string> varnames_;
    std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> name_lookup_;
    std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> local_lookup_;
    std::string name_ = "<module>";
    std::vector<LoopEntry> loops_;
    std::vector<NameSlot> writeback_;
    std::vector<BlockBindings> scopes_;  // lambda bindings, one list per open block
    std::optional<std::string> pending_name_;
    std::unordered_set<std::string, TextHash, std::equal_to<>> captured_;
    std::vector<Region> regions_;
    std::vector<uint32_t> open_saves_;  // save slots of the loop variables of the open for loops
    // Module-level loop variables whose loop has ended and that were not bound before it: read
    // as module names (as if the loop's own local had gone) until they are stored again.
    std::unordered_set<std::string, TextHash, std::equal_to<>> ended_loop_names_;
    uint64_t nargs_ = 0;
    uint32_t depth_ = 0;
    uint32_t position_ = 0;
    bool record_scope_loads_ = false;
    bool statement_context_ = false;
    bool sync_mode_ = false;

private:
    uint32_t label_at_ = UINT32_MAX;
};

}  // namespace morvel::compiler
