// ExceptionInfo: the record a raised exception travels in, from the raise to the `except`
// clause that matches one of the names in its chain.
#pragma once

#include <string>
#include <vector>

#include "runtime/exception_kind.h"

namespace morvel::exceptions {

struct ExceptionInfo {
    std::string type_name;
    std::string message;
    // The type name first, then its ancestors, most derived first; ends in "Exception".
    std::vector<std::string> mro;
};

// A record of a builtin kind (kind 0-11): the kind's name, the message and the kind's chain.
ExceptionInfo make_exception_info(ExceptionKind kind, std::string message);

// A record for any type name: the builtin chain when the name is a builtin kind, else
// [name, "Exception"].
ExceptionInfo make_exception_info_by_name(std::string name, std::string message);

// The debug form: ExceptionInfo { type_name: "...", message: "...", mro: ["...", ...] }.
std::string debug_text(const ExceptionInfo& info);

}  // namespace morvel::exceptions
