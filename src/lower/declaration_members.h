// The members that struct and trait declarations share: fields (name and optional default),
// methods (plain, static, abstract and operator methods, each a method entry), and the names
// operator methods receive. Structs and traits word some errors differently and wrap method
// lambdas differently; `MethodForm` carries what differs.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <tree_sitter/api.h>

#include "ir/ir.h"
#include "lower/converter.h"

namespace morvel::frontend {

// A field entry, Tuple [String name, Bool has-default, default or None], with its flag.
struct FieldEntry {
    ir::IR entry;
    bool has_default = false;
};
using FieldResult = Result<FieldEntry, ConvertError>;

// Converts one `struct_field`. Defaults end the field list: a field without one after a field
// with one fails with `ordering_error` (given the field's name, which a text without
// placeholder leaves out).
FieldResult convert_struct_field(Converter& cv, TSNode field, bool previous_had_default,
                                 ConvertErrorKind ordering_error);

// How a declaration kind words and wraps its methods.
struct MethodForm {
    ConvertErrorKind no_body_error;  // given the method's name
    ir::IRKind params_kind;          // what wraps the parameter entries of a method's lambda
    bool lambda_spans_method;        // else the lambda stands at bytes 0 and 0
};
inline constexpr MethodForm kStructMethodForm{ConvertErrorKind::MethodWithoutBody, ir::IRKind::Tuple, true};
inline constexpr MethodForm kTraitMethodForm{ConvertErrorKind::TraitMethodWithoutBody, ir::IRKind::List, false};

// A method entry, Tuple [String name, OpLambda or None (abstract), Bool static], or nothing
// for a method without a name, which is dropped.
using MethodResult = Result<std::optional<ir::IR>, ConvertError>;

// Converts one `struct_method`.
MethodResult convert_struct_method(Converter& cv, TSNode method, const MethodForm& form);

// The method name an operator symbol takes with `params` parameters (the receiver counted),
// e.g. "op_sub" for "-" with two and "op_neg" with one; nothing for a symbol or count without
// one. White space inside the symbol ("not   in") counts as one space.
std::optional<std::string_view> operator_method_name(std::string_view symbol, size_t params);

}  // namespace morvel::frontend
