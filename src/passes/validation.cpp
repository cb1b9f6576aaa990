// Validation walk and the pragma table with its messages.
#include "passes/validation.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "ir/ir_children.h"
#include "ir/ir_enums.h"

namespace morvel::semantic {
namespace {

using ir::IR;
using ir::IRKind;
using ir::IROpCode;

// The order of the "Known:" list of the unknown-directive message.
constexpr const auto& kKnownDirectives = ir::kPragmaDirectives;

constexpr int64_t kMaxOptimizeLevel = 3;

// The kind test must come first: && stops there for other kinds, so text() is read from String
// nodes only.
bool is_string(const IR& node, std::string_view text) { return node.is(IRKind::String) && node.text() == text; }

// Levels 0 to 3 pass. A Bool fails the kind test, 4 gives "got 4", and -1 converts to the largest
// uint64_t, fails the same single comparison and is printed as -1.
std::optional<std::string> check_optimize(const IR& value) {
    if (!value.is(IRKind::Int)) return fmt::format("Pragma '{}' requires an integer 0-{}", "optimize", kMaxOptimizeLevel);
    // The range test is unsigned: a negative level is out of range too and reported as it is.
    if (static_cast<uint64_t>(value.as_int()) > static_cast<uint64_t>(kMaxOptimizeLevel))
        return fmt::format("Optimization level must be 0-{}, got {}", kMaxOptimizeLevel, value.as_int());
    return std::nullopt;
}

std::optional<std::string> check_bool(std::string_view directive, const IR& value) {
    if (value.is(IRKind::Bool)) return std::nullopt;
    return fmt::format("Pragma '{}' requires True or False", directive);
}

std::optional<std::string> check_jit(const IR& value) {
    if (value.is(IRKind::Bool) || is_string(value, "all")) return std::nullopt;
    return fmt::format("Pragma '{}' requires True, False, or \"all\"", "jit");
}

// The mode is compared exactly and case-sensitively: "thread" passes, while "Thread" is reported
// as an unknown ND mode.
std::optional<std::string> check_nd_mode(const IR& value) {
    if (!value.is(IRKind::String))
        return fmt::format("Pragma '{}' requires ND.sequential, ND.thread, or ND.process", "nd_mode");
    const std::string& mode = value.text();
    if (mode == "sequential" || mode == "thread" || mode == "process") return std::nullopt;
    return fmt::format("Unknown ND mode: '{}'. Use ND.sequential, ND.thread, or ND.process", mode);
}

// Zero is accepted; only negative integers and other kinds give a message.
std::optional<std::string> check_count(std::string_view directive, const IR& value) {
    if (!value.is(IRKind::Int)) return fmt::format("Pragma '{}' requires a non-negative integer", directive);
    if (value.as_int() < 0) return fmt::format("Pragma '{}' must be non-negative, got {}", directive, value.as_int());
    return std::nullopt;
}

std::optional<AnalysisError> check_op(const IR& node, const OpcodeSet& known_opcodes) {
    const ir::OpNode& op = node.op();
    if (!known_opcodes.test(static_cast<size_t>(op.opcode)))
        return AnalysisError{AnalysisErrorKind::UnknownOpcode,
                             fmt::format("Unknown opcode: {}", ir::ir_opcode_name(op.opcode))};
    if (op.opcode == IROpCode::Pragma && op.args.size() >= 2) {
        if (auto message = validate_pragma(op.args))
            return AnalysisError{AnalysisErrorKind::InvalidPragma, fmt::format("@pragma:{} {}", op.start_byte, *message)};
    }
    return std::nullopt;
}

}  // namespace

// Defines MORVEL_IR_OPERATOR to set one bit, then includes the operator list, so each entry
// expands to a set.set(value) call. An operator added to that list is picked up here without an
// edit.
OpcodeSet all_opcodes() {
    OpcodeSet set;
#define MORVEL_IR_OPERATOR(name, value, ...) set.set(value);
#include "ir/operators.def"
#undef MORVEL_IR_OPERATOR
    return set;
}

// Dispatches on the directive's text, and an empty optional means accepted. The directive goes
// along to the checks that several directives share, so that their message names the right one.
std::optional<std::string> validate_pragma(const std::vector<IR>& args) {
    if (!args[0].is(IRKind::String)) return std::nullopt;
    const std::string& directive = args[0].text();
    const IR& value = args[1];
    if (directive == "optimize") return check_optimize(value);
    if (directive == "tco" || directive == "cache" || directive == "debug" || directive == "warning" ||
        directive == "nd_memoize")
        return check_bool(directive, value);
    if (directive == "jit") return check_jit(value);
    if (directive == "nd_mode") return check_nd_mode(value);
    if (directive == "nd_workers" || directive == "nd_batch_size") return check_count(directive, value);
    // Any value is accepted for these two directives, whatever its kind.
    if (directive == "inline" || directive == "pure") return std::nullopt;
    return fmt::format("Unknown pragma directive: '{}'. Known: {}", directive, fmt::join(kKnownDirectives, ", "));
}

// Depth-first walk with an explicit stack of pointers into the tree, which stays unmodified
// throughout. A node is checked before its children are pushed, and the first error ends the walk.
Result<void, AnalysisError> validate_ir(const IR& tree, const OpcodeSet& known_opcodes) {
    std::vector<const IR*> pending{&tree};
    std::vector<const IR*> children;
    while (!pending.empty()) {
        const IR* node = pending.back();
        pending.pop_back();
        if (node->is(IRKind::Op)) {
            if (auto error = check_op(*node, known_opcodes)) return err(std::move(*error));
        }
        children.clear();
        ir::for_each_child(*node, [&](const IR& child) { children.push_back(&child); });
        // Pushed in reverse because the stack pops from the back: children a, b, c go on as c, b,
        // a, so a and its whole subtree are checked before b. Pushing forwards would change which
        // error is reported first.
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    }
    return {};
}

}  // namespace morvel::semantic
