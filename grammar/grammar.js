/**
 * The morvel language grammar: the single source of the language's vocabulary.
 *
 * The parser is generated from this file, and the engine embeds the generated
 * src/grammar.json and derives its keyword and operator sets from it, so every
 * construct below must keep the exact JSON shape it produces: no nested seq()
 * directly inside a seq(), optional() only as choice(x, blank()), and fields
 * only around a single rule reference.
 *
 * Newlines separate statements through the external token `_newline`, produced
 * by src/scanner.c; everywhere else a line break is plain whitespace.
 */

module.exports = grammar({
  name: 'morvel',

  word: $ => $.identifier,

  extras: $ => [/[ \t\r\n]/, $.comment],

  externals: $ => [$._newline],

  // Pass-through rules: inlined so that a token does not reduce through a hidden node per level.
  inline: $ => [
    $._expression,
    $._null_coal,
    $._bool_or,
    $._bool_and,
    $._bool_not,
    $._comparison,
    $._bit_or,
    $._bit_xor,
    $._bit_and,
    $._shift,
    $._additive,
    $._multiplicative,
    $._unary,
    $._exponent,
    $._primary,
    $._statements,
    $._statement_separator,
    $._member,
    $._slice_expr,
    $._params,
    $._bracket_dict_entry,
    $._dict_entry,
    $._pattern_primary,
    $._pattern_item,
    $._fstring_double,
    $._fstring_single,
    $._long_fstring_double,
    $._long_fstring_single,
    $._bstring_double,
    $._bstring_single,
  ],

  conflicts: $ => [
    [$.lambda_param, $._unpack_item],
    [$._atom, $.lambda_param, $._unpack_item],
    [$._atom, $.lambda_param],
    [$._atom, $._unpack_item],
    [$.lambda_params, $._unpack_item],
    [$.args, $.group],
    [$.kwarg, $.lambda_param],
    [$.arguments, $.lambda_expr],
    [$.bcast_op, $.unary_op],
  ],

  rules: {
    // Program and statements

    source_file: $ => seq(repeat($._newline), optional($._statements)),

    _statements: $ => seq(
      $.statement,
      repeat(seq(repeat1($._statement_separator), $.statement)),
      repeat($._statement_separator),
    ),

    _statement_separator: $ => choice(';', $._newline),

    statement: $ => choice(
      $.assignment,
      $.while_stmt,
      $.for_stmt,
      $.return_stmt,
      $.break_stmt,
      $.continue_stmt,
      $.try_stmt,
      $.with_stmt,
      $.raise_stmt,
      $.pragma_stmt,
      $.struct_stmt,
      $.trait_stmt,
      $.enum_stmt,
      $.union_stmt,
      $._expression,
    ),

    block: $ => seq('{', repeat($._newline), optional($._statements), '}'),

    // Pragmas

    pragma_stmt: $ => seq('pragma', '(', $.pragma_arg, repeat(seq(',', $.pragma_arg)), ')'),

    pragma_arg: $ => choice($.string, $.true, $.false, $.integer, $.pragma_qualified),

    pragma_qualified: $ => seq(field('namespace', $.identifier), '.', field('attr', $.identifier)),

    // Struct and trait declarations

    struct_stmt: $ => seq(
      'struct',
      field('name', $.identifier),
      optional(choice(
        seq($.struct_implements, optional($.struct_extends)),
        seq($.struct_extends, optional($.struct_implements)),
      )),
      '{',
      repeat($.struct_field),
      repeat($.struct_method),
      '}',
    ),

    struct_implements: $ => seq('implements', '(', $.identifier, repeat(seq(',', $.identifier)), ')'),

    struct_extends: $ => seq('extends', '(', $.identifier, repeat(seq(',', $.identifier)), ')'),

    struct_field: $ => seq(
      field('name', $.identifier),
      optional(seq('=', field('default', $._expression))),
      optional(';'),
    ),

    operator_symbol: $ => choice(
      '+', '-', '*', '/', '//', '%', '**', '==', token('!='), '<', '<=', '>', '>=',
      '&', '|', '^', '<<', '>>', '~', 'in', seq('not', 'in'),
    ),

    struct_method: $ => seq(
      repeat($.decorator),
      choice(
        seq('op', field('op_symbol', $.operator_symbol)),
        field('method_name', $.identifier),
      ),
      '(',
      optional($.lambda_params),
      ')',
      optional(seq('=>', $.block)),
    ),

    trait_stmt: $ => seq(
      'trait',
      field('name', $.identifier),
      optional($.trait_extends),
      '{',
      repeat($.struct_field),
      repeat($.struct_method),
      '}',
    ),

    trait_extends: $ => seq('extends', '(', $.identifier, repeat(seq(',', $.identifier)), ')'),

    decorator: $ => seq('@', $.identifier),

    // Enum and union declarations

    enum_stmt: $ => seq('enum', field('name', $.identifier), '{', repeat($.enum_variant), '}'),

    enum_variant: $ => seq(field('name', $.identifier), optional(';')),

    union_stmt: $ => seq(
      'union',
      field('name', $.identifier),
      optional(field('type_params', $.type_params)),
      '{',
      repeat($.union_variant),
      '}',
    ),

    type_params: $ => seq('[', $.identifier, repeat(seq(',', $.identifier)), optional(','), ']'),

    union_variant: $ => seq(
      field('name', $.identifier),
      optional(seq('(', $.union_field, repeat(seq(',', $.union_field)), optional(','), ')')),
      optional(';'),
    ),

    union_field: $ => seq(field('name', $.identifier), optional(seq(':', field('type', $.type_expr)))),

    type_expr: $ => seq($.identifier, optional($.type_args)),

    type_args: $ => seq('[', $.type_expr, repeat(seq(',', $.type_expr)), optional(','), ']'),

    // Assignment and assignment targets

    assignment: $ => seq(repeat($.decorator), $.lvalue, repeat(seq('=', $.lvalue)), '=', $._expression),

    lvalue: $ => choice($.setattr, $.unpack_target),

    setattr: $ => seq($._atom, repeat1($._member)),

    unpack_target: $ => choice($.unpack_tuple, $.unpack_sequence, $.identifier),

    unpack_tuple: $ => seq('(', $.unpack_items, ')'),

    unpack_sequence: $ => seq(
      $._unpack_item, ',', $._unpack_item, repeat(seq(',', $._unpack_item)), optional(','),
    ),

    unpack_items: $ => seq($._unpack_item, repeat(seq(',', $._unpack_item)), optional(',')),

    _unpack_item: $ => choice($.unpack_tuple, $.variadic_param, $.identifier),

    // Loops and jumps

    while_stmt: $ => seq('while', $._expression, $.block),

    for_stmt: $ => seq('for', $.unpack_target, 'in', $._expression, $.block),

    return_stmt: $ => prec.right(0, seq('return', optional($._expression))),

    break_stmt: $ => 'break',

    continue_stmt: $ => 'continue',

    // Exceptions and resources

    try_stmt: $ => seq('try', field('body', $.block), optional($.except_block), optional($.finally_clause)),

    except_block: $ => seq('except', '{', repeat1($.except_clause), '}'),

    except_clause: $ => seq(
      optional(seq(field('binding', $.identifier), ':')),
      $.except_pattern,
      '=>',
      field('handler', $.block),
    ),

    except_pattern: $ => choice($.except_types, $.pattern_wildcard),

    except_types: $ => seq($.identifier, repeat(seq('|', $.identifier))),

    finally_clause: $ => seq('finally', field('body', $.block)),

    raise_stmt: $ => prec.right(0, seq('raise', optional(field('value', $._expression)))),

    with_stmt: $ => seq(
      'with', $.with_binding, repeat(seq(',', $.with_binding)), optional(','), field('body', $.block),
    ),

    with_binding: $ => seq(field('name', $.identifier), '=', field('value', $._expression)),

    // Conditional and match expressions

    if_expr: $ => prec.right(0, seq(
      'if',
      field('condition', $._expression),
      field('consequence', $.block),
      repeat($.elif_clause),
      optional($.else_clause),
    )),

    elif_clause: $ => seq('elif', field('condition', $._expression), field('consequence', $.block)),

    else_clause: $ => seq('else', field('body', $.block)),

    match_expr: $ => seq('match', field('value', $._expression), '{', repeat1($.match_case), '}'),

    match_case: $ => seq($.pattern, optional(seq('if', field('guard', $._expression))), '=>', $.block),

    // Expression tower, loosest binding first

    _expression: $ => $._null_coal,

    _null_coal: $ => choice($.null_coalesce, $._bool_or),

    null_coalesce: $ => prec.left(0, seq($._null_coal, '??', $._bool_or)),

    _bool_or: $ => choice($.bool_or, $._bool_and),

    bool_or: $ => prec.left(1, seq($._bool_or, 'or', $._bool_and)),

    _bool_and: $ => choice($.bool_and, $._bool_not),

    bool_and: $ => prec.left(2, seq($._bool_and, 'and', $._bool_not)),

    _bool_not: $ => choice($.bool_not, $._comparison),

    bool_not: $ => prec(3, seq('not', $._bool_not)),

    _comparison: $ => choice($.comparison, $._bit_or),

    comparison: $ => prec.left(4, seq($._bit_or, repeat1(seq($.comp_op, $._bit_or)))),

    comp_op: $ => choice(
      '<=', '<', '>=', '>', token('!='), '==', 'in', seq('not', 'in'), 'is', seq('is', 'not'),
    ),

    _bit_or: $ => choice($.bit_or, $._bit_xor),

    bit_or: $ => prec.left(5, seq($._bit_or, '|', $._bit_xor)),

    _bit_xor: $ => choice($.bit_xor, $._bit_and),

    bit_xor: $ => prec.left(6, seq($._bit_xor, '^', $._bit_and)),

    _bit_and: $ => choice($.bit_and, $._shift),

    bit_and: $ => prec.left(7, seq($._bit_and, '&', $._shift)),

    _shift: $ => choice($.shift, $._additive),

    shift: $ => prec.left(8, seq($._shift, $.shift_op, $._additive)),

    shift_op: $ => choice('<<', '>>'),

    _additive: $ => choice($.additive, $._multiplicative),

    additive: $ => prec.left(9, seq($._additive, $.add_sub_op, $._multiplicative)),

    add_sub_op: $ => choice('+', '-'),

    _multiplicative: $ => choice($.multiplicative, $._unary),

    multiplicative: $ => prec.left(10, seq($._multiplicative, $.mul_div_op, $._unary)),

    mul_div_op: $ => choice('*', '/', '//', '%'),

    _unary: $ => choice($.unary, $._exponent),

    // Below a power: with `_unary` inlined, `-b ** c` decides between the two directly.
    unary: $ => prec(11, seq($.unary_op, $._unary)),

    unary_op: $ => choice('-', '+', '~'),

    _exponent: $ => choice($.exponent, $.literal, $._primary),

    exponent: $ => prec.right(12, seq($._exponent, '**', $._unary)),

    // Primaries, members and slices

    _primary: $ => choice(
      $.lambda_expr,
      $.nd_recursion,
      $.nd_map,
      $.chained,
      $.bracket_list,
      $.bracket_dict,
      $.list_literal,
      $.tuple_literal,
      $.set_literal,
      $.dict_literal,
      $.call,
      $._atom,
    ),

    _atom: $ => choice($.identifier, $.group, $.block, $.match_expr, $.if_expr),

    group: $ => seq('(', $._expression, ')'),

    call: $ => prec(15, seq($._atom, $.arguments)),

    chained: $ => prec.left(16, seq(
      choice(
        $.bracket_list,
        $.bracket_dict,
        $.list_literal,
        $.tuple_literal,
        $.set_literal,
        $.dict_literal,
        $.call,
        $._atom,
        $.literal,
      ),
      repeat1($._member),
    )),

    _member: $ => choice($.getattr, $.callattr, $.call_member, $.broadcast, $.index, $.fullslice),

    getattr: $ => prec(1, seq('.', field('attribute', $.identifier))),

    callattr: $ => prec(2, seq('.', field('method', $.identifier), $.arguments)),

    call_member: $ => $.arguments,

    index: $ => seq('[', $._slice_expr, ']'),

    fullslice: $ => prec.dynamic(1, seq('.[', $.slice_range, ']')),

    _slice_expr: $ => choice($._expression, $.slice_range),

    slice_range: $ => seq(
      optional($._expression),
      ':',
      optional($._expression),
      optional(seq(':', optional($._expression))),
    ),

    // ND operators: ranked above every operator and below calls and member chains, so that an
    // ND operator takes a primary (also inside a broadcast, whose own form could take more).

    nd_recursion: $ => choice(prec(14, seq('~~', $.arguments)), prec(13, seq('~~', $.lambda_expr))),

    nd_map: $ => choice(prec(14, seq('~>', $.arguments)), prec(13, seq('~>', $._primary))),

    // Broadcasting

    broadcast: $ => prec.dynamic(-1, seq('.[', $.broadcast_op, ']')),

    broadcast_op: $ => choice(
      $.broadcast_if,
      $.broadcast_nd_recursion,
      $.broadcast_nd_map,
      $.broadcast_binary,
      $.broadcast_unary,
      $.broadcast,
      $._expression,
    ),

    // Above nd_recursion: `.[~~ (x) => { x }]` is the broadcast form.
    broadcast_nd_recursion: $ => prec(17, seq('~~', choice($.lambda_expr, $._expression))),

    broadcast_nd_map: $ => prec(3, seq('~>', $._expression)),

    broadcast_if: $ => seq('if', choice($.broadcast_binary, $.broadcast_unary, $._expression)),

    broadcast_binary: $ => seq($.bcast_op, $._expression),

    bcast_op: $ => choice(
      '+', '-', '*', '/', '//', '%', '**', '<', '<=', '>', '>=', '==', '!=',
      '&', '|', '^', '<<', '>>', 'and', 'or',
    ),

    broadcast_unary: $ => $.bcast_unary_op,

    bcast_unary_op: $ => choice('abs', 'not', '-', '+', '~'),

    // Arguments: positional before keyword, trailing comma allowed

    arguments: $ => seq('(', optional($._params), ')'),

    _params: $ => choice($.args_kwargs, $.args, $.kwargs),

    args_kwargs: $ => seq(
      $._expression,
      repeat(seq(',', $._expression)),
      ',',
      $.kwarg,
      repeat(seq(',', $.kwarg)),
      optional(','),
    ),

    args: $ => seq($._expression, repeat(seq(',', $._expression)), optional(',')),

    kwargs: $ => seq($.kwarg, repeat(seq(',', $.kwarg)), optional(',')),

    kwarg: $ => seq(field('key', $.identifier), '=', field('value', $._expression)),

    // Lambdas and parameters: the variadic parameter only last

    lambda_expr: $ => seq('(', optional($.lambda_params), ')', '=>', $.block),

    lambda_params: $ => choice(
      seq($.lambda_param, repeat(seq(',', $.lambda_param)), ',', $.variadic_param),
      seq($.lambda_param, repeat(seq(',', $.lambda_param))),
      $.variadic_param,
    ),

    lambda_param: $ => seq(field('name', $.identifier), optional(seq('=', field('default', $._expression)))),

    variadic_param: $ => seq('*', field('name', $.identifier)),

    // Collections

    bracket_list: $ => seq('[', optional($.collection_items), ']'),

    bracket_dict: $ => seq('{', $.bracket_dict_items, '}'),

    bracket_dict_items: $ => seq(
      $._bracket_dict_entry, repeat(seq(',', $._bracket_dict_entry)), optional(','),
    ),

    _bracket_dict_entry: $ => choice($.colon_pair, $.dict_spread),

    colon_pair: $ => seq(field('key', $._expression), ':', field('value', $._expression)),

    list_literal: $ => seq('list', '(', optional($.collection_items), ')'),

    tuple_literal: $ => seq('tuple', '(', optional($.collection_items), ')'),

    set_literal: $ => seq('set', '(', optional($.collection_items), ')'),

    collection_items: $ => seq($.collection_item, repeat(seq(',', $.collection_item)), optional(',')),

    collection_item: $ => choice($._expression, $.collection_spread),

    collection_spread: $ => seq('*', field('value', $._expression)),

    dict_literal: $ => seq(
      'dict',
      '(',
      optional(choice(
        prec(1, $.dict_items),
        seq($.dict_from_iterable, optional(seq(',', $.dict_items))),
      )),
      ')',
    ),

    dict_from_iterable: $ => $._expression,

    dict_items: $ => seq($._dict_entry, repeat(seq(',', $._dict_entry)), optional(',')),

    _dict_entry: $ => choice($.dict_pair, $.dict_kwarg, $.dict_spread),

    dict_pair: $ => seq('(', field('key', $._expression), ',', field('value', $._expression), ')'),

    dict_kwarg: $ => seq(field('key', $.identifier), '=', field('value', $._expression)),

    dict_spread: $ => seq('**', field('value', $._expression)),

    // Match patterns

    pattern: $ => $.pattern_or,

    pattern_or: $ => seq($._pattern_primary, repeat(seq('|', $._pattern_primary))),

    _pattern_primary: $ => choice(
      $.pattern_struct,
      $.pattern_enum,
      $.pattern_tuple,
      $.pattern_literal,
      $.pattern_var,
      $.pattern_wildcard,
    ),

    pattern_enum: $ => seq(field('enum_name', $.identifier), '.', field('variant_name', $.identifier)),

    pattern_struct: $ => seq(
      field('struct_name', $.identifier),
      optional(seq('.', field('variant_name', $.identifier))),
      '{',
      field('fields', $.identifier),
      repeat(seq(',', field('fields', $.identifier))),
      optional(','),
      '}',
    ),

    pattern_tuple: $ => seq('(', $.pattern_items, ')'),

    pattern_items: $ => seq($._pattern_item, repeat(seq(',', $._pattern_item)), optional(',')),

    _pattern_item: $ => choice(
      $.pattern_struct,
      $.pattern_enum,
      $.pattern_tuple,
      $.pattern_star,
      $.pattern_literal,
      $.pattern_var,
      $.pattern_wildcard,
    ),

    // A number pattern may carry a minus sign: `-1 =>` matches minus one.
    pattern_literal: $ => choice($.literal, seq('-', $.number)),

    pattern_var: $ => $.identifier,

    pattern_wildcard: $ => '_',

    pattern_star: $ => seq('*', $.identifier),

    // Literals and numbers

    literal: $ => choice(
      $.none, $.true, $.false, $.nd_empty_topos, $.string, $.fstring, $.bstring, $.number,
    ),

    nd_empty_topos: $ => '~[]',

    none: $ => token(prec(15, 'None')),

    true: $ => token(prec(15, 'True')),

    false: $ => token(prec(15, 'False')),

    number: $ => choice($.imaginary, $.decimal, $.float, $.integer),

    imaginary: $ => token(/\d+(\.\d+)?[jJ]/),

    decimal: $ => token(/\d+(\.\d+)?[dD]/),

    float: $ => token(choice(
      /\d+\.\d+([eE][+-]?\d+)?/,
      /\.\d+([eE][+-]?\d+)?/,
      /\d+[eE][+-]?\d+/,
    )),

    integer: $ => token(choice(
      /0[xX][0-9a-fA-F]+/,
      /0[bB][01]+/,
      /0[oO][0-7]+/,
      /\d+/,
    )),

    // Strings: each literal is one token; escapes are interpreted by the front end

    string: $ => choice($._double_string, $._single_string, $._long_double_string, $._long_single_string),

    _double_string: $ => token(seq(
      '"',
      repeat(choice(
        /\\['"\\nrtbfv0]|\\x[0-9a-fA-F]{2}|\\u[0-9a-fA-F]{4}|\\U[0-9a-fA-F]{8}/,
        /[^"\\]+/,
      )),
      '"',
    )),

    _single_string: $ => token(seq(
      '\'',
      repeat(choice(
        /\\['"\\nrtbfv0]|\\x[0-9a-fA-F]{2}|\\u[0-9a-fA-F]{4}|\\U[0-9a-fA-F]{8}/,
        /[^'\\]+/,
      )),
      '\'',
    )),

    _long_double_string: $ => token(seq('"""', /([^"\\]|\\.|"[^"]|""[^"])*/, '"""')),

    _long_single_string: $ => token(seq('\'\'\'', /([^'\\]|\\.|'[^']|''[^'])*/, '\'\'\'')),

    escape_sequence: $ => token.immediate(seq(
      '\\',
      choice(
        /['"\\nrtbfv0]/,
        /x[0-9a-fA-F]{2}/,
        /u[0-9a-fA-F]{4}/,
        /U[0-9a-fA-F]{8}/,
      ),
    )),

    // Formatted strings: runs of text, escapes and interpolations are separate children

    fstring: $ => choice($._fstring_double, $._fstring_single, $._long_fstring_double, $._long_fstring_single),

    _fstring_double: $ => seq(
      /[fF]"/,
      repeat(choice($.escape_sequence, $.interpolation, $.fstring_text_double)),
      '"',
    ),

    _fstring_single: $ => seq(
      /[fF]'/,
      repeat(choice($.escape_sequence, $.interpolation, $.fstring_text_single)),
      '\'',
    ),

    _long_fstring_double: $ => seq(
      /[fF]"""/,
      repeat(choice($.escape_sequence, $.interpolation, $.fstring_text_long_double)),
      '"""',
    ),

    _long_fstring_single: $ => seq(
      /[fF]'''/,
      repeat(choice($.escape_sequence, $.interpolation, $.fstring_text_long_single)),
      '\'\'\'',
    ),

    fstring_text_double: $ => token(prec(100, choice(/[^"\\{!]+/, /!/))),

    fstring_text_single: $ => token(prec(100, choice(/[^'\\{!]+/, /!/))),

    fstring_text_long_double: $ => token(prec(100, choice(/[^"\\{!]+/, /!/, /"[^"]/, /""[^"]/))),

    fstring_text_long_single: $ => token(prec(100, choice(/[^'\\{!]+/, /!/, /'[^']/, /''[^']/))),

    interpolation: $ => seq(
      '{',
      $._expression,
      optional($.fstring_debug),
      optional(seq('!', $.fstring_conversion)),
      optional(seq(':', $.format_spec)),
      '}',
    ),

    fstring_debug: $ => '=',

    fstring_conversion: $ => /[rsa]/,

    format_spec: $ => token.immediate(prec(200, /[^}]+/)),

    // Byte strings: the short forms keep escapes as children, the long forms are one token

    bstring: $ => choice($._bstring_double, $._bstring_single, $._long_bstring_double, $._long_bstring_single),

    _bstring_double: $ => seq(/[bB]"/, repeat(choice($.escape_sequence, /[^"\\]+/)), '"'),

    _bstring_single: $ => seq(/[bB]'/, repeat(choice($.escape_sequence, /[^'\\]+/)), '\''),

    _long_bstring_double: $ => token(seq(/[bB]"""/, /([^"\\]|\\.|"[^"]|""[^"])*/, '"""')),

    _long_bstring_single: $ => token(seq(/[bB]'''/, /([^'\\]|\\.|'[^']|''[^'])*/, '\'\'\'')),

    // Identifier and comment

    identifier: $ => /[a-zA-Z_]\w*/,

    comment: $ => token(seq('#', /.*/)),
  },
});
