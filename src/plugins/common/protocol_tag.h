// The tag both plugins report as PROTOCOL, naming the language they are written in.
#pragma once

namespace morvel::plugins {
inline constexpr const char* kProtocolTag = "CPPX";
}
