// Declarations of every converter named in converters.def, and the lookup of a node's
// converter. The table is built once per process from the grammar's symbol numbers, so a
// dispatch is one array index.
#pragma once

#include <tree_sitter/api.h>

#include "lower/converter.h"

namespace morvel::frontend {

#define MORVEL_CONVERTER(kind, function) ConvertResult function(Converter&, TSNode, const KindArgs&);
#define MORVEL_CONVERTER_OP(kind, function, opcode) MORVEL_CONVERTER(kind, function)
#define MORVEL_CONVERTER_SPREAD(kind, function, opcode, builtin) MORVEL_CONVERTER(kind, function)
#include "lower/converters.def"
#undef MORVEL_CONVERTER
#undef MORVEL_CONVERTER_OP
#undef MORVEL_CONVERTER_SPREAD

// The converter of every kind in ir/unbuilt_constructs.def: it always fails.
ConvertResult convert_unbuilt_construct(Converter&, TSNode, const KindArgs&);

struct ConverterEntry {
    std::string_view kind;
    ConverterFn function;
    KindArgs args;
};

// The row for the node's kind, or null when the kind goes to the fallback.
const ConverterEntry* find_converter(TSNode node);

// Every row of the table: those of converters.def in order, then the unbuilt constructs.
std::span<const ConverterEntry> converter_entries();

}  // namespace morvel::frontend
