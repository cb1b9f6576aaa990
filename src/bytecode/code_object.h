// CodeObject: one compiled module or function body, and CodeRef, the counted reference through
// which frames, functions, Python objects and enclosing constant pools share it.
//
// A code object is built once from CodeObjectParts and never changes afterwards, except for the
// purity flag, which may change only while a single reference exists. The VM borrows the raw
// pointer from its frame for the run of an instruction, so reading code costs no count traffic.
#pragma once

#include "bytecode/compiled_pattern.h"
#include "bytecode/instruction.h"
#include "bytecode/keyword_call_answer.h"
#include "bytecode/member_cache.h"
#include "bytecode/name_load_answer.h"
#include "bytecode/name_store_answer.h"
#include "values/value.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace morvel::compiler {

// The plain call's marks word and that of a frame that owns no count (exec/vm/frame.h:
// kPlainCallMarks, kQuietCallMarks), for CodeObject::uncounted_call_marks.
inline constexpr uint64_t kPlainCallMarksWord = 0x10100;
inline constexpr uint64_t kQuietCallMarksWord = 0x20100;

// Hash and equality that let a slot map be searched with a string_view.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using SlotMap = std::unordered_map<std::string, uint64_t, TextHash, std::equal_to<>>;

using BodyIr = std::shared_ptr<const std::vector<uint8_t>>;

// The fields of a code object while it is being built. The constant and default words are owned:
// each holds one count, given back when the parts go unless they were moved into a CodeObject.
struct CodeObjectParts {
    std::vector<Instruction> bytecode;
    std::vector<values::Value> constants;
    std::vector<std::string> names;
    std::vector<std::string> varnames;       // slot i is named varnames[i]; parameters first
    std::vector<values::Value> defaults;     // for the last parameters, in parameter order
    std::string name = "<module>";
    std::vector<std::string> freevars;
    std::vector<uint32_t> line_table;        // source start byte per instruction; may be shorter
    std::vector<CompiledPattern> patterns;
    SlotMap slotmap;
    uint64_t nlocals = 0;
    uint64_t nargs = 0;
    uint64_t complexity = 0;                 // the number of instructions
    std::optional<uint64_t> max_stack_depth; // from verify_stack_depth; none when not known
    BodyIr body_ir;                          // 0x01 + the body's compact IR, for function bodies
    int32_t vararg_idx = -1;                 // -1: no *args parameter
    bool is_pure = false;

    CodeObjectParts() = default;
    // A moved-from parts object holds no words, so only one of the two gives them back.
    CodeObjectParts(CodeObjectParts&& other) noexcept { *this = std::move(other); }
    CodeObjectParts& operator=(CodeObjectParts&& other) noexcept;
    CodeObjectParts(const CodeObjectParts&) = delete;
    CodeObjectParts& operator=(const CodeObjectParts&) = delete;
    ~CodeObjectParts();
};

class CodeObject;

// Operand-stack room of a frame whose code has no verified depth.
inline constexpr uint64_t kUnverifiedStackRoom = 32;

// The places a scope instruction looks a name up in, each with a word of the code's name cache.
// Siblings: the block's sibling group of the frame's closure.
enum class NameCacheSlot : uint8_t { Closure = 0, VmNames = 1, Host = 2, Siblings = 3 };
inline constexpr std::size_t kNameCacheSlots = 4;

// A counted reference to a code object; empty when default-made or moved from.
class CodeRef {
public:
    CodeRef() noexcept = default;
    CodeRef(const CodeRef& other) noexcept;
    CodeRef(CodeRef&& other) noexcept : code_(std::exchange(other.code_, nullptr)) {}
    CodeRef& operator=(CodeRef other) noexcept {
        std::swap(code_, other.code_);
        return *this;
    }
    ~CodeRef();

    // A new reference to a code object that the caller reaches through another reference.
    static CodeRef share(const CodeObject* code) noexcept;

    const CodeObject* get() const noexcept { return code_; }
    const CodeObject& operator*() const noexcept { return *code_; }
    const CodeObject* operator->() const noexcept { return code_; }
    explicit operator bool() const noexcept { return code_ != nullptr; }

    // The number of references to the code object; 0 when empty.
    uint64_t use_count() const noexcept;

    // Sets the purity flag when this is the only reference and reports whether it did; a shared
    // code object is left unchanged.
    bool set_pure_if_unshared(bool pure) noexcept;
    // The same for the name, for a code object just made (a compilation given its name).
    bool set_name_if_unshared(std::string name);

    friend bool operator==(const CodeRef& a, const CodeRef& b) noexcept { return a.code_ == b.code_; }

private:
    friend class CodeObject;
    explicit CodeRef(const CodeObject* adopted) noexcept : code_(adopted) {}
    static void retain(const CodeObject* code) noexcept;
    const CodeObject* code_ = nullptr;
};

class CodeObject {
public:
    // Freezes the parts into a new shared code object; its code_hash starts absent.
    static CodeRef make(CodeObjectParts parts);

    CodeObject(const CodeObject&) = delete;
    CodeObject& operator=(const CodeObject&) = delete;

    // The fields as built; the verifier and the converters read them whole.
    const CodeObjectParts& parts() const { return parts_; }

    std::span<const Instruction> bytecode() const { return parts_.bytecode; }
    std::span<const values::Value> constants() const { return parts_.constants; }
    const std::vector<std::string>& names() const { return parts_.names; }
    const std::vector<std::string>& varnames() const { return parts_.varnames; }
    std::span<const values::Value> defaults() const { return parts_.defaults; }
    const std::string& name() const { return parts_.name; }
    const std::vector<std::string>& freevars() const { return parts_.freevars; }
    std::span<const uint32_t> line_table() const { return parts_.line_table; }
    std::span<const CompiledPattern> patterns() const { return parts_.patterns; }
    const SlotMap& slotmap() const { return parts_.slotmap; }
    uint64_t nlocals() const { return parts_.nlocals; }
    uint64_t nargs() const { return parts_.nargs; }
    uint64_t complexity() const { return parts_.complexity; }
    // The deepest the operand stack of a frame running this code can grow, as the verifier's
    // depth analysis found it for code the compilers built; none for code it refused.
    std::optional<uint64_t> max_stack_depth() const { return parts_.max_stack_depth; }
    const BodyIr& body_ir() const { return parts_.body_ir; }
    int32_t vararg_idx() const { return parts_.vararg_idx; }
    bool is_pure() const { return parts_.is_pure; }
    // The positional parameters (those before a *args one) ahead of the ones the defaults
    // cover: a call must give each of them a value. Kept so a call checks it with one comparison.
    uint64_t required_args() const { return required_args_; }
    // Operand-stack words a frame of this code gets room for on entry: one above the verified
    // depth, or kUnverifiedStackRoom for code without one. Kept so a call reads one word.
    uint64_t stack_room() const { return stack_room_; }
    // Where a call that does not step through every instruction starts: past a first PushBlock
    // that saves nothing (a plain block starting at or past the last local), else 0. Entering
    // such a block only records it, and its PopBlock with no block open does nothing.
    uint32_t idle_entry() const { return idle_entry_; }
    // Where a call that placed `given` arguments as the first locals, every other local unbound,
    // starts when it does not step through every instruction: past a first plain PushBlock
    // starting at or past `given` (its saved words would all be unbound: restoring them clears
    // them, as the body's PopBlock with no block open does from body_block_first()), else 0.
    uint32_t fresh_entry(uint64_t given) const { return given < fresh_entry_bound_ ? 1 : 0; }
    // run_code() + fresh_entry(given) for every `given` that takes_as_they_lie(): where a plain
    // call starts its callee, one load.
    const Instruction* fresh_run_start() const { return fresh_run_next_ - 1; }
    // fresh_run_start() + 1, where the loop goes on once it fetched the callee's first
    // instruction: kept as it is, so the fetch needs no add (the run form ends with FrameEnd,
    // so it lies inside the run form or at its end).
    const Instruction* fresh_run_next() const { return fresh_run_next_; }
    // The first slot of the body block a fresh entry steps over (the first instruction's plain
    // PushBlock), or 2^63 for code without one: a PopBlock with no block open clears the
    // locals from there on.
    uint64_t body_block_first() const { return body_block_first_; }
    // Whether a call of `given` positional arguments and nothing else binds them as they lie:
    // every parameter given and no surplus one (it would sit in a local the body binds), none
    // past the locals, no *args. One compare.
    bool takes_as_they_lie(uint64_t given) const { return given == plain_arg_count_; }
    // Whether a call of `given` positional arguments and nothing else binds them as they lie
    // once the parameters after them take their defaults: every required parameter given, at
    // least one left to its default, no *args, no parameter past the locals, at most
    // KeywordCallAnswer::kMostParameters parameters. One compare.
    bool fills_defaults_after(uint64_t given) const { return given - required_args_ < defaults_filled_; }
    // The arena words a frame of this code takes: its locals, then its stack room.
    uint64_t frame_words() const { return frame_words_; }
    // Whether a frame a plain call started (at fresh_run_start) never writes a local nor opens a
    // block record: every instruction only reads locals, the stack, names and calls, and a first
    // body block is one the fresh entry steps over. Its locals stay as the call wrote them.
    bool binds_no_local() const { return binds_no_local_; }
    // The marks word a call group starts a frame of this code with when no argument owns a count
    // (exec/vm/frame.h, which checks the two words): for code that binds no local, the marks of a
    // frame that owns no count, else the plain call's. Read from here, the word costs the entry
    // one load where the plain marks are an immediate.
    uint64_t uncounted_call_marks() const { return uncounted_call_marks_; }

    // What the dispatch loop runs (run_code.h): the bytecode at the same offsets, then FrameEnd.
    const Instruction* run_code() const { return run_code_.data(); }
    // The name whose remembered callee a LoadedCall of the run form asks first (the name its
    // CalleeLoad reads); meaningless when the run form has no LoadedCall.
    uint32_t loaded_call_name() const { return loaded_call_name_; }

    // The source position of instruction `index`: 0 where the table has no entry.
    uint32_t position(size_t index) const {
        return index < parts_.line_table.size() ? parts_.line_table[index] : 0;
    }

    // The slot of a local name, if the slot map has it.
    const uint64_t* slot_of(std::string_view local_name) const {
        auto found = parts_.slotmap.find(local_name);
        return found == parts_.slotmap.end() ? nullptr : &found->second;
    }
    // slot_of(names()[index]) without a hash lookup: the scope instructions ask it every time.
    const uint64_t* slot_of_name(size_t index) const {
        const uint64_t* slot = index < name_slots_.size() ? name_slots_[index] : nullptr;
        return slot;
    }

    // A number no other code object of this process has had: lets a cache recognise the code it
    // was filled for without holding it.
    uint64_t serial() const { return serial_; }

    // Where the scope instructions last found names()[index] in one place (see NameMap's
    // find_cached): a cache the code carries, not part of its content. Precondition: index below
    // the length of names().
    std::atomic<uint64_t>& name_cache(size_t index, NameCacheSlot place) const {
        return name_caches_[index * kNameCacheSlots + static_cast<size_t>(place)];
    }

    // LoadScope's whole answer for names()[index] (name_load_answer.h). Precondition: index
    // below the length of names().
    NameLoadAnswer& name_load_answer(size_t index) const { return name_load_answers_[index]; }
    // The short StoreScope's answer for names()[index] (name_store_answer.h). Precondition:
    // index below the length of names().
    NameStoreAnswer& name_store_answer(size_t index) const { return name_store_answers_[index]; }

    // The keyword answer of the CallKw sites whose names tuple is constants()[index]
    // (keyword_call_answer.h); null for a constant no CallKw takes its names from.
    KeywordCallAnswer* keyword_call_answer(size_t index) const {
        return index < keyword_call_answer_count_ ? &keyword_call_answers_[index] : nullptr;
    }

    // The member cache of names()[index] for GetAttr, SetAttr and CallMethod on struct
    // instances (member_cache.h). Precondition: index below the length of names().
    MemberCache& member_cache(size_t index) const { return member_caches_[index]; }

    // The 64-bit content hash of the code (code_hash.h), computed on the first request and kept.
    // When constants hold Python objects the caller holds the GIL.
    uint64_t code_hash() const;
    bool has_code_hash() const { return hash_ready_.load(std::memory_order_acquire); }

private:
    friend class CodeRef;
    explicit CodeObject(CodeObjectParts parts);
    ~CodeObject() = default;

    CodeObjectParts parts_;
    std::vector<const uint64_t*> name_slots_;  // into parts_.slotmap, whose nodes never move
    std::unique_ptr<std::atomic<uint64_t>[]> name_caches_;
    std::unique_ptr<MemberCache[]> member_caches_;
    std::unique_ptr<NameLoadAnswer[]> name_load_answers_;
    std::unique_ptr<NameStoreAnswer[]> name_store_answers_;
    std::unique_ptr<KeywordCallAnswer[]> keyword_call_answers_;
    size_t keyword_call_answer_count_ = 0;
    std::vector<Instruction> run_code_;
    uint32_t loaded_call_name_ = 0;
    uint64_t serial_ = 0;
    uint64_t required_args_ = 0;
    uint64_t stack_room_ = 0;
    uint32_t idle_entry_ = 0;
    uint64_t fresh_entry_bound_ = 0;  // the body block's first slot + 1; 0 without one
    const Instruction* fresh_run_next_ = nullptr;
    uint64_t body_block_first_ = uint64_t{1} << 63;
    // takes_as_they_lie(): the parameters' count, or for code with *args (or more parameters
    // than locals) a count no call reaches.
    uint64_t plain_arg_count_ = 0;
    // fills_defaults_after(): the parameters that have defaults when the code places its
    // parameters as they lie, else 0.
    uint64_t defaults_filled_ = 0;
    uint64_t frame_words_ = 0;
    bool binds_no_local_ = false;
    uint64_t uncounted_call_marks_ = kPlainCallMarksWord;
    mutable std::atomic<uint64_t> references_{1};
    mutable std::atomic<bool> hash_ready_{false};
    mutable std::atomic<uint64_t> hash_{0};
};

// Code objects made and not yet freed in this process (leak checks in tests, diagnostics).
uint64_t live_code_objects();

}  // namespace morvel::compiler
