// The compiler's own locals (a range loop's stop, a loop variable's saved value): slots with a
// name that no program name can have, so that no road that shows or looks up locals by name
// (locals(), captures, the module's write-back, the debugger) meets them.
#pragma once

#include <string>
#include <string_view>

namespace morvel::compiler {

// A program's names are identifiers, which never start with a dot.
inline constexpr char kInternalLocalMark = '.';

inline std::string internal_local_name(std::string_view what) { return kInternalLocalMark + std::string(what); }

inline bool is_internal_local(std::string_view name) { return !name.empty() && name.front() == kInternalLocalMark; }

}  // namespace morvel::compiler
