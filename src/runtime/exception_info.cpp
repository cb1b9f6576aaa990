// Making exception records and their debug form.
#include "runtime/exception_info.h"
#include "base/debug_quote.h"

#include <cstdio>
#include <string_view>
#include <utility>

namespace morvel::exceptions {

ExceptionInfo make_exception_info(ExceptionKind kind, std::string message) {
    // NotBuiltin is accepted too: type_name comes out empty while the chain is still
    // ["Exception"], so the two then disagree.
    return ExceptionInfo{std::string(exception_kind_name(kind)), std::move(message),
                         exception_mro(kind)};
}

ExceptionInfo make_exception_info_by_name(std::string name, std::string message) {
    ExceptionKind kind = exception_kind_from_name(name);
    std::vector<std::string> mro;
    if (kind == ExceptionKind::NotBuiltin) {
        // The name is copied here, not moved, because the return below still needs it for
        // type_name. For an unlisted name "MyError" the chain becomes ["MyError", "Exception"].
        mro = {name, std::string(exception_kind_name(ExceptionKind::Exception))};
    } else {
        mro = exception_mro(kind);
    }
    return ExceptionInfo{std::move(name), std::move(message), std::move(mro)};
}

std::string debug_text(const ExceptionInfo& info) {
    std::string out = "ExceptionInfo { type_name: ";
    append_debug_quoted(out, info.type_name);
    out += ", message: ";
    append_debug_quoted(out, info.message);
    out += ", mro: [";
    for (size_t i = 0; i < info.mro.size(); ++i) {
        // The separator goes before each element but the first, so an empty chain prints as [].
        if (i > 0) out += ", ";
        append_debug_quoted(out, info.mro[i]);
    }
    out += "] }";
    return out;
}

}  // namespace morvel::exceptions
