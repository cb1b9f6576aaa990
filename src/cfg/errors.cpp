/*
 * Maps a graph error to a string literal that never expires; values outside the enum read as
 * ObjectError.
 */
#include "cfg/errors.h"

namespace morvel::cfg {

std::string_view cfg_error_text(CfgError error) {
    switch (error) {
    case CfgError::NestingTooDeep: return "maximum nesting depth exceeded in the control-flow graph";
    case CfgError::ObjectError: return "operation could not be read or made";
    }
    return "operation could not be read or made";
}

}  // namespace morvel::cfg
