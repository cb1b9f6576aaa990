#include "bytecode/code_object.h"

#include "bytecode/builtin_call_groups.h"
#include "bytecode/code_hash.h"
#include "bytecode/code_verifier.h"
#include "bytecode/operand_layout.h"
#include "bytecode/owned_word.h"
#include "bytecode/run_code.h"

#include <algorithm>
#include <cstdlib>

namespace morvel::compiler {
namespace {

std::atomic<uint64_t> g_live_code_objects{0};
std::atomic<uint64_t> g_next_code_serial{1};

// A count this high can only come from a runaway holder; going on would wrap it.
constexpr uint64_t kReferenceLimit = uint64_t{1} << 62;

void release_words(std::vector<values::Value>& words) {
    for (values::Value word : words) release_word(word);
    words.clear();
}

}  // namespace

CodeObjectParts& CodeObjectParts::operator=(CodeObjectParts&& other) noexcept {
    if (this == &other) return *this;
    // The words this object holds are given back before the other's are taken over.
    release_words(constants);
    release_words(defaults);
    bytecode = std::move(other.bytecode);
    constants = std::move(other.constants);
    names = std::move(other.names);
    varnames = std::move(other.varnames);
    defaults = std::move(other.defaults);
    name = std::move(other.name);
    freevars = std::move(other.freevars);
    line_table = std::move(other.line_table);
    patterns = std::move(other.patterns);
    slotmap = std::move(other.slotmap);
    nlocals = other.nlocals;
    nargs = other.nargs;
    complexity = other.complexity;
    max_stack_depth = other.max_stack_depth;
    body_ir = std::move(other.body_ir);
    vararg_idx = other.vararg_idx;
    is_pure = other.is_pure;
    other.constants.clear();
    other.defaults.clear();
    return *this;
}

CodeObjectParts::~CodeObjectParts() {
    release_words(constants);
    release_words(defaults);
}

namespace {

// Whether no instruction of `bytecode` from `start` on writes a local or opens a block record
// (CodeObject::binds_no_local). A list of those known to, not of those known not to: an
// instruction added later is taken as one that may.
bool reads_locals_only(std::span<const Instruction> bytecode, size_t start) {
    for (size_t at = start; at < bytecode.size(); ++at) {
        switch (bytecode[at].op) {
            case OpCode::Add: case OpCode::Sub: case OpCode::Mul: case OpCode::FloorDiv: case OpCode::Mod:
            case OpCode::Pow: case OpCode::Neg: case OpCode::Pos: case OpCode::Eq: case OpCode::Ne:
            case OpCode::Lt: case OpCode::Le: case OpCode::Gt: case OpCode::Ge: case OpCode::Not:
            case OpCode::BAnd: case OpCode::BOr: case OpCode::BXor: case OpCode::BNot: case OpCode::LShift:
            case OpCode::RShift: case OpCode::Div: case OpCode::In: case OpCode::NotIn: case OpCode::Is:
            case OpCode::IsNot: case OpCode::ToBool: case OpCode::TypeOf: case OpCode::GetAttr:
            case OpCode::GetItem: case OpCode::Nop: case OpCode::LoadConst: case OpCode::LoadLocal:
            case OpCode::LoadScope: case OpCode::LoadGlobal: case OpCode::PopTop: case OpCode::DupTop:
            case OpCode::RotTwo: case OpCode::Jump: case OpCode::JumpIfFalse: case OpCode::JumpIfTrue:
            case OpCode::JumpIfFalseOrPop: case OpCode::JumpIfTrueOrPop: case OpCode::JumpIfNone:
            case OpCode::JumpIfNotNoneOrPop: case OpCode::Call: case OpCode::CallKw: case OpCode::CallMethod:
            case OpCode::Return: case OpCode::BuildList: case OpCode::BuildTuple: case OpCode::BuildSet:
            case OpCode::BuildDict: case OpCode::BuildSlice: case OpCode::FormatValue: case OpCode::BuildString:
            // With no block open (the only one was stepped over) the body's end clears only
            // locals past the parameters, which nothing bound.
            case OpCode::PopBlock:
                continue;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

CodeObject::CodeObject(CodeObjectParts parts) : parts_(std::move(parts)) {
    name_slots_.reserve(parts_.names.size());
    for (const std::string& name : parts_.names) name_slots_.push_back(slot_of(name));
    name_caches_ = std::make_unique<std::atomic<uint64_t>[]>(parts_.names.size() * kNameCacheSlots);
    member_caches_ = std::make_unique<MemberCache[]>(parts_.names.size());
    name_load_answers_ = std::make_unique<NameLoadAnswer[]>(parts_.names.size());
    name_store_answers_ = std::make_unique<NameStoreAnswer[]>(parts_.names.size());
    serial_ = g_next_code_serial.fetch_add(1, std::memory_order_relaxed);
    const uint64_t positional =
        parts_.vararg_idx >= 0 ? std::min<uint64_t>(static_cast<uint64_t>(parts_.vararg_idx), parts_.nargs) : parts_.nargs;
    required_args_ = positional - std::min<uint64_t>(positional, parts_.defaults.size());
    stack_room_ = parts_.max_stack_depth ? *parts_.max_stack_depth + 1 : kUnverifiedStackRoom;
    frame_words_ = parts_.nlocals + stack_room_;
    // Far above any count an instruction's argument holds for code no call places as it lies.
    plain_arg_count_ = parts_.vararg_idx < 0 && parts_.nargs <= parts_.nlocals ? parts_.nargs : uint64_t{1} << 63;
    // The call that fills them writes a bit per parameter.
    if (plain_arg_count_ == parts_.nargs && parts_.nargs <= KeywordCallAnswer::kMostParameters)
        defaults_filled_ = parts_.nargs - required_args_;
    // The names tuple of a keyword call is the constant loaded right before it.
    const std::span<const Instruction> bytecode = parts_.bytecode;
    for (size_t at = 1; at < bytecode.size(); ++at) {
        const Instruction names = bytecode[at - 1];
        if (bytecode[at].op == OpCode::CallKw && names.op == OpCode::LoadConst && names.arg < parts_.constants.size())
            keyword_call_answer_count_ = std::max<size_t>(keyword_call_answer_count_, size_t{names.arg} + 1);
    }
    if (keyword_call_answer_count_ != 0)
        keyword_call_answers_ = std::make_unique<KeywordCallAnswer[]>(keyword_call_answer_count_);
    if (!parts_.bytecode.empty() && parts_.bytecode.front().op == OpCode::PushBlock) {
        const BlockStartOperand block = decode_block_start(parts_.bytecode.front().arg);
        if (!block.scoped && block.first_slot >= parts_.nlocals) idle_entry_ = 1;
        if (!block.scoped) {
            fresh_entry_bound_ = uint64_t{block.first_slot} + 1;
            body_block_first_ = block.first_slot;
        }
    }
    const auto proxy = std::find(parts_.names.begin(), parts_.names.end(), "super");
    // The loop runs code without its stack and local tests only where the verifier proved them
    // needless; any other code (hand-made, or refused by the depth analysis) runs with them.
    // Code whose maker gave no depth (hand-made code) is analysed here; its frames keep the
    // fixed room all the same, since the loop's pushes test for room.
    const bool verified = (parts_.max_stack_depth || verify_stack_depth(parts_.bytecode).ok()) &&
                          verify_loop_operands(parts_.bytecode, parts_.nlocals, parts_.constants.size()).ok();
    run_code_ = !verified ? make_checked_run_code(parts_.bytecode)
                          : make_run_code(parts_.bytecode, parts_.constants, parts_.names.size(),
                                          body_block_first_ < parts_.nlocals, &loaded_call_name_,
                                          proxy == parts_.names.end()
                                              ? kNoProxyName
                                              : static_cast<uint32_t>(proxy - parts_.names.begin()));
    // Control may still reach an instruction the analysis never followed (past a ResumeUnwind
    // with nothing to resume): its proof does not cover it, so the loop hands the frame over there.
    if (verified) {
        mark_builtin_call_groups(parts_.names, run_code_);
        const std::vector<bool> analysed = analysed_instructions(parts_.bytecode);
        for (size_t at = 0; at < analysed.size(); ++at)
            if (!analysed[at]) run_code_[at].op = as_opcode(InternalOp::CheckedOnly);
    }
    // The run form is made once here and never replaced, so the pointer stays. A plain call
    // places exactly the parameters (takes_as_they_lie), so this is its every start.
    fresh_run_next_ = run_code_.data() + fresh_entry(parts_.nargs) + 1;
    binds_no_local_ = reads_locals_only(parts_.bytecode, fresh_entry(parts_.nargs));
    uncounted_call_marks_ = binds_no_local_ ? kQuietCallMarksWord : kPlainCallMarksWord;
}

CodeRef CodeObject::make(CodeObjectParts parts) {
    g_live_code_objects.fetch_add(1, std::memory_order_relaxed);
    return CodeRef(new CodeObject(std::move(parts)));
}

uint64_t CodeObject::code_hash() const {
    if (hash_ready_.load(std::memory_order_acquire)) return hash_.load(std::memory_order_relaxed);
    // Two threads may both compute it; they store the same value.
    uint64_t hash = compute_code_hash(*this);
    hash_.store(hash, std::memory_order_relaxed);
    hash_ready_.store(true, std::memory_order_release);
    return hash;
}

void CodeRef::retain(const CodeObject* code) noexcept {
    // Taking a reference needs no ordering: the caller already reaches the object.
    if (code != nullptr && code->references_.fetch_add(1, std::memory_order_relaxed) >= kReferenceLimit)
        std::abort();
}

CodeRef::CodeRef(const CodeRef& other) noexcept : code_(other.code_) { retain(code_); }

CodeRef CodeRef::share(const CodeObject* code) noexcept {
    retain(code);
    return CodeRef(code);
}

CodeRef::~CodeRef() {
    if (code_ == nullptr) return;
    if (code_->references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete code_;
        g_live_code_objects.fetch_sub(1, std::memory_order_relaxed);
    }
}

uint64_t CodeRef::use_count() const noexcept {
    return code_ == nullptr ? 0 : code_->references_.load(std::memory_order_acquire);
}

bool CodeRef::set_pure_if_unshared(bool pure) noexcept {
    if (code_ == nullptr || code_->references_.load(std::memory_order_acquire) != 1) return false;
    // The only reference is ours, so no one else can be reading the flag.
    const_cast<CodeObject*>(code_)->parts_.is_pure = pure;
    return true;
}

bool CodeRef::set_name_if_unshared(std::string name) {
    if (code_ == nullptr || code_->references_.load(std::memory_order_acquire) != 1) return false;
    const_cast<CodeObject*>(code_)->parts_.name = std::move(name);
    return true;
}

uint64_t live_code_objects() { return g_live_code_objects.load(std::memory_order_relaxed); }

}  // namespace morvel::compiler
