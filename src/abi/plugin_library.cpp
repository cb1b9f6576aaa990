// Releasing plugin-library references.
#include "abi/plugin_library.h"

namespace morvel::abi {

// Empties the reference before giving its count back, so a second reset, or the destructor, does
// nothing.
void PluginLibraryRef::reset() {
    PluginLibrary* library = library_;
    library_ = nullptr;
    if (library == nullptr) return;
    if (library->references.fetch_sub(1, std::memory_order_acq_rel) == 1) library->close(library);
}

}  // namespace morvel::abi
