/**
 * The same rules as ../grammar.js without its inlined rules: the parser of texts with syntax
 * errors. Error recovery weighs versions by how many nodes they hold, so a text that does not
 * parse is parsed again with these tables, whose hidden nodes are those the reports were
 * written against. A text without errors gives the same tree with either grammar.
 */
module.exports = grammar(require('../grammar'), {
  name: 'morvel_recovery',
  inline: $ => [],
  rules: {},
});
