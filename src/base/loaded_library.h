// A shared library loaded at its first use rather than at start-up, and its entry points resolved
// by name. Either failing ends the process with the loader's message: the same end a missing
// library at start-up would have been, only later.
#pragma once

namespace morvel {

// The library, loaded with its symbols kept to itself; it stays loaded until the process ends.
void* load_library_or_abort(const char* library);

// The library's own function of that name.
void* resolve_or_abort(void* handle, const char* library, const char* symbol);

template <typename Function>
void bind_entry(Function& slot, void* handle, const char* library, const char* symbol) {
    slot = reinterpret_cast<Function>(resolve_or_abort(handle, library, symbol));
}

}  // namespace morvel
