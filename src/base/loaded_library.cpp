/*
 * Wraps dlopen and dlsym so that a null result prints dlerror() and aborts, which spares callers a
 * check.
 */
#include "base/loaded_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace morvel {

void* load_library_or_abort(const char* library) {
    // RTLD_NOW resolves the library's undefined symbols here, so a missing one fails now and not
    // at a later call.
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "morvel: cannot load %s: %s\n", library, dlerror());
        std::abort();
    }
    return handle;
}

void* resolve_or_abort(void* handle, const char* library, const char* symbol) {
    void* found = dlsym(handle, symbol);
    if (found == nullptr) {
        std::fprintf(stderr, "morvel: %s has no %s: %s\n", library, symbol, dlerror());
        std::abort();
    }
    return found;
}

}  // namespace morvel
