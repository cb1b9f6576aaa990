/*
 * Creates parsers for the morvel grammar and parses whole texts in one or two passes. Both passes
 * read the caller's text through read_source, and the error flag on the first tree's root decides
 * whether the second runs.
 */
#include "syntax/tree_sitter_handles.h"

#include "syntax/grammar_language.h"

namespace morvel::frontend {

namespace {

// Hands the parser the rest of the text from the offset it asks for, nothing at or past the end.
const char* read_source(void* payload, uint32_t byte_index, TSPoint, uint32_t* bytes_read) {
    const auto* source = static_cast<const std::string_view*>(payload);
    if (byte_index >= source->size()) {
        *bytes_read = 0;
        return "";
    }
    *bytes_read = static_cast<uint32_t>(source->size() - byte_index);
    return source->data() + byte_index;
}

}  // namespace

OwnedParser new_morvel_parser() {
    OwnedParser parser(ts_parser_new());
    // On refusal the owning pointer deletes the parser before null is returned.
    if (!parser || !ts_parser_set_language(parser.get(), tree_sitter_morvel())) return nullptr;
    return parser;
}

OwnedTree parse_text(TSParser& parser, std::string_view source) {
    TSInput input{
        .payload = &source,
        .read = &read_source,
        .encoding = TSInputEncodingUTF8,
        .decode = nullptr,
    };
    OwnedTree tree(ts_parser_parse(&parser, nullptr, input));
    if (!tree || !ts_node_has_error(ts_tree_root_node(tree.get()))) return tree;
    const TSLanguage* language = ts_parser_language(&parser);
    // A parser set to another language, the recovery one included, keeps its first tree.
    if (language != tree_sitter_morvel() || !ts_parser_set_language(&parser, tree_sitter_morvel_recovery())) {
        return tree;
    }
    OwnedTree recovered(ts_parser_parse(&parser, nullptr, input));
    ts_parser_set_language(&parser, language);
    // The first tree, errors included, is the fallback when the second parse gives none.
    return recovered ? std::move(recovered) : std::move(tree);
}

}  // namespace morvel::frontend
