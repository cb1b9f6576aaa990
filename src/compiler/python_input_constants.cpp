#include "compiler/python_input_constants.h"

#include <utility>

namespace morvel::compiler {

ir::IR PythonInputConstants::placeholder(values::Value word) {
    // The text only shows up when a placeholder reaches a compiler without its table, which
    // then fails on it as an unreadable decimal instead of compiling a wrong value.
    ir::IR node = ir::IR::make_decimal("<Python constant " + std::to_string(words_.size()) + ">");
    words_.insert_or_assign(&node.text(), OwnedWord::adopt(word));
    return node;
}

std::optional<values::Value> PythonInputConstants::lookup(const ir::IR& node) const {
    if (!node.is(ir::IRKind::Decimal)) return std::nullopt;
    auto found = words_.find(&node.text());
    if (found == words_.end()) return std::nullopt;
    retain_word(found->second.get());
    return found->second.get();
}

}  // namespace morvel::compiler
