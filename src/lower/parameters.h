// Parameter lists of lambdas and of struct and trait methods: one entry per parameter, in
// source order. A plain parameter is its String name, or Tuple [String name, default] when it has
// one; the variadic parameter is Tuple [String "*", String name] and counts as one entry.
#pragma once

#include <vector>

#include <tree_sitter/api.h>

#include "lower/converter.h"

namespace morvel::frontend {

// The entries of a `lambda_params` node, or the first error met converting a default. Rejects
// nothing: repeated names and their order are left to the compilers.
ConvertListResult convert_params(Converter& cv, TSNode params);

}  // namespace morvel::frontend
