// The grammar description the parser was generated from, in the generator's JSON form,
// embedded as constant text so the engine can read its vocabulary at run time.
#pragma once

#include <string_view>

namespace morvel::frontend {

// The exact bytes of grammar/src/grammar.json; static storage, no terminator counted.
std::string_view grammar_description();

}  // namespace morvel::frontend
