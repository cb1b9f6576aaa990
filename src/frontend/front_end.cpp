// The front half of the road: parse, syntax check, conversion and analysis in that order.
#include "frontend/front_end.h"

#include <limits>
#include <optional>
#include <utility>

#include "lower/node_to_ir.h"
#include "syntax/syntax_error_report.h"

namespace morvel::frontend {

namespace {

FrontEndError front_end_error(FrontEndErrorKind kind, std::string message) { return {kind, std::move(message)}; }

}  // namespace

std::string_view front_end_error_kind_name(FrontEndErrorKind kind) {
    switch (kind) {
        case FrontEndErrorKind::Parse: return "parse";
        case FrontEndErrorKind::Syntax: return "syntax";
        case FrontEndErrorKind::Conversion: return "conversion";
        case FrontEndErrorKind::Unsupported: return "unsupported";
        case FrontEndErrorKind::Analysis: return "analysis";
    }
    // Reached only when `kind` holds a value that is none of the enumerators, as a cast from an
    // integer could give.
    return "unknown";
}

Result<ir::IR, FrontEndError> parse_to_ir(TSParser& parser, std::string_view source) {
    // The parser counts bytes in 32 bits; the offsets of a longer text would wrap.
    if (source.size() > std::numeric_limits<uint32_t>::max()) {
        return err(front_end_error(FrontEndErrorKind::Parse, std::string(kFailedToParseSource)));
    }
    OwnedTree tree = parse_text(parser, source);
    if (!tree) return err(front_end_error(FrontEndErrorKind::Parse, std::string(kFailedToParseSource)));

    const TSNode root = ts_tree_root_node(tree.get());
    // A message here stops the road before conversion, so node_to_ir only meets trees for which no
    // syntax error was described.
    if (std::optional<std::string> message = describe_syntax_error(root, source)) {
        return err(front_end_error(FrontEndErrorKind::Syntax, std::move(*message)));
    }
    auto converted = node_to_ir(root, source);
    if (!converted.ok()) {
        // Only ConstructNotSupported is told apart; every other converter error,
        // WithStmtMissingBody for example, comes back as Conversion.
        const FrontEndErrorKind kind = converted.error().kind == ConvertErrorKind::ConstructNotSupported
                                           ? FrontEndErrorKind::Unsupported
                                           : FrontEndErrorKind::Conversion;
        return err(front_end_error(kind, std::move(converted).error().message));
    }
    // `root` points into `tree` without owning it, so the tree has to stay alive until the
    // conversion above is done; it is freed on return.
    return std::move(converted).value();
}

Result<AnalysedProgram, FrontEndError> analyse_source(TSParser& parser, std::string_view source,
                                                      semantic::SemanticAnalyzer& analyzer) {
    auto converted = parse_to_ir(parser, source);
    // The error is passed on untouched and keeps the kind parse_to_ir gave it, Syntax for example;
    // the analyzer is not called then.
    if (!converted.ok()) return err(std::move(converted).error());
    auto analysed = analyzer.analyze_ir(std::move(converted).value());
    // The analyzer's error has only its message carried over; the stage is set here.
    if (!analysed.ok()) return err(front_end_error(FrontEndErrorKind::Analysis, std::move(analysed).error().message));
    return AnalysedProgram{std::move(analysed).value()};
}

}  // namespace morvel::frontend
