// PythonInputConstants: the constants of one Python-input compilation that have no IR literal
// form (a dict, a set, a big integer, an arbitrary object, ...). The converted tree carries a
// placeholder node for each; the table maps the placeholder's own payload address to the word,
// so only the tree the table was built with can name an entry, and no program text can. The
// literal emitter of the engine compiler asks the table before it reads a placeholder as what
// it looks like (a decimal literal whose text no decimal reader accepts).
#pragma once

#include "bytecode/owned_word.h"
#include "ir/ir.h"
#include "values/value.h"

#include <optional>
#include <string>
#include <unordered_map>

namespace morvel::compiler {

class PythonInputConstants {
public:
    PythonInputConstants() = default;
    PythonInputConstants(const PythonInputConstants&) = delete;
    PythonInputConstants& operator=(const PythonInputConstants&) = delete;

    // A placeholder node for `word`, whose count the table takes over.
    ir::IR placeholder(values::Value word);
    // The word of a placeholder of this table with a new count for the caller, or nothing for
    // any other node.
    std::optional<values::Value> lookup(const ir::IR& node) const;
    size_t size() const { return words_.size(); }

private:
    std::unordered_map<const std::string*, OwnedWord> words_;
};

}  // namespace morvel::compiler
