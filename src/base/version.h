// The engine's version text, shown by the shell banner and the plugins.
#pragma once

namespace morvel {
inline constexpr const char* kEngineVersion = "0.1.1";
}
