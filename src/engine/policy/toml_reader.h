// toml++ as the engine uses it: parse failures come back as values (no exceptions), and the
// parser is compiled here from the headers, since the system library is built only for the
// throwing form.
#pragma once

#undef TOML_EXCEPTIONS
#undef TOML_HEADER_ONLY
#undef TOML_SHARED_LIB
#define TOML_EXCEPTIONS 0
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>
