/*
 * Moves, destroys and builds compiled records that hold counted value words. A pattern owns its
 * literal and a code record owns its constants and defaults, and each reference is dropped once,
 * by the destructor or by an assignment that replaces it. Move construction runs through move
 * assignment, so the release and hand-over steps exist in one place per type. The factories start
 * from a default pattern and set only the kind and the fields that kind uses.
 */
#include "bytecode/standalone_code.h"

#include "abi/value_ops.h"

namespace morvel::compiler {

namespace {

void drop_words(std::vector<morvel::abi::Value>& words) {
    // The vector frees only its storage, so each word's reference has to be given up by hand; the
    // clear then keeps a second call from dropping it again.
    for (morvel::abi::Value word : words) morvel::abi::vm_drop(word);
    words.clear();
}

}  // namespace

// The default member initializers have already run here, so the assignment drops a none word
// rather than uninitialized bits.
StandalonePattern::StandalonePattern(StandalonePattern&& other) noexcept { *this = std::move(other); }

StandalonePattern& StandalonePattern::operator=(StandalonePattern&& other) noexcept {
    // A self-move would otherwise drop the literal and then go on holding it.
    if (this == &other) return *this;
    morvel::abi::vm_drop(literal);
    kind = other.kind;
    // The source is left with none, so its destructor cannot drop the reference that now belongs
    // here.
    literal = std::exchange(other.literal, morvel::abi::vm_none());
    slot = other.slot;
    children = std::move(other.children);
    name = std::move(other.name);
    variant = std::move(other.variant);
    fields = std::move(other.fields);
    return *this;
}

StandalonePattern::~StandalonePattern() { morvel::abi::vm_drop(literal); }

StandalonePattern StandalonePattern::variable(uint64_t slot) {
    StandalonePattern p;
    p.kind = PatternKind::Variable;
    p.slot = slot;
    return p;
}

StandalonePattern StandalonePattern::star(uint64_t slot) {
    StandalonePattern p;
    p.kind = PatternKind::Star;
    p.slot = slot;
    return p;
}

StandalonePattern StandalonePattern::tuple(std::vector<StandalonePattern> elements) {
    StandalonePattern p;
    p.kind = PatternKind::Tuple;
    p.children = std::move(elements);
    return p;
}

StandalonePattern StandalonePattern::literal_of(morvel::abi::Value word) {
    StandalonePattern p;
    p.kind = PatternKind::Literal;
    p.literal = word;
    return p;
}

StandalonePattern StandalonePattern::alternatives(std::vector<StandalonePattern> options) {
    StandalonePattern p;
    p.kind = PatternKind::Alternatives;
    p.children = std::move(options);
    return p;
}

StandalonePattern StandalonePattern::struct_of(std::string name, std::optional<std::string> variant,
                                               std::vector<std::pair<std::string, uint64_t>> fields) {
    StandalonePattern p;
    p.kind = PatternKind::Struct;
    p.name = std::move(name);
    p.variant = std::move(variant);
    p.fields = std::move(fields);
    return p;
}

StandalonePattern StandalonePattern::enum_of(std::string enum_name, std::string variant_name) {
    StandalonePattern p;
    p.kind = PatternKind::Enum;
    p.name = std::move(enum_name);
    p.variant = std::move(variant_name);
    return p;
}

StandaloneCode& StandaloneCode::operator=(StandaloneCode&& other) noexcept {
    if (this == &other) return *this;
    // The old words must go before the vectors are overwritten, or their references would leak.
    drop_words(constants);
    drop_words(defaults);
    bytecode = std::move(other.bytecode);
    constants = std::move(other.constants);
    // A moved-from vector is only promised to be valid, not empty; clearing it ensures that the
    // source's destructor finds no words to drop.
    other.constants.clear();
    names = std::move(other.names);
    varnames = std::move(other.varnames);
    defaults = std::move(other.defaults);
    other.defaults.clear();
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
    return *this;
}

StandaloneCode::~StandaloneCode() {
    drop_words(constants);
    drop_words(defaults);
}

}  // namespace morvel::compiler
