// load_native_plugin and the closing of plugin libraries.
#include "abi/host/plugin_loader.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "abi/heap_values.h"
#include "abi/value_ops.h"
#include "base/utf8.h"

namespace morvel::abi {
namespace {

PluginError failure(std::string text) { return PluginError::runtime_error(std::move(text)); }

// Closes the library unless released: every check failing after the open goes through here.
struct OpenLibrary {
    void* handle = nullptr;
    ~OpenLibrary() {
        if (handle != nullptr) dlclose(handle);
    }
    // Leaves null behind, so the destructor then does nothing and closing the library becomes the
    // caller's duty.
    void* release() { return std::exchange(handle, nullptr); }
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Resolves links and relative parts, so that two spellings of one file give the same key in the
// registry's table of libraries.
morvel::Result<std::string, PluginError> canonical_path(std::string_view path) {
    std::string reason;
    // realpath stops at the first NUL, so a path with one inside would resolve to a different,
    // shorter name.
    if (has_nul(path)) {
        reason = "file name contained an unexpected NUL byte";
    } else {
        std::string owned(path);
        // With a null buffer realpath allocates its result with malloc, hence free as the deleter.
        std::unique_ptr<char, decltype(&free)> resolved(realpath(owned.c_str(), nullptr), &free);
        if (resolved) return std::string(resolved.get());
        // Saved before the formatting calls, which may overwrite errno.
        const int error = errno;
        reason = fmt::format("{} (os error {})", std::strerror(error), error);
    }
    return morvel::err(failure(fmt::format("cannot resolve plugin path '{}': {}", path, reason)));
}

// A function waiting to be registered; it stays out of the registry until the whole descriptor has
// been checked.
struct NotedFunction {
    std::string full_name;
    PluginCallFunctionFn call_function;
};

}  // namespace

// Closing may unmap the library's code and data, so no callback or descriptor pointer taken from
// it may be used afterwards.
void drop_plugin_library(PluginLibrary* library) {
    if (library->loader_handle != nullptr) dlclose(library->loader_handle);
    delete library;
}

morvel::Result<ModuleObject, PluginError> load_native_plugin(PluginRegistry& registry,
                                                         std::string_view path,
                                                         std::string_view import_name) {
    std::string canonical;
    {
        auto resolved = canonical_path(path);
        if (!resolved) return morvel::err(std::move(resolved).error());
        canonical = std::move(resolved).value();
    }
    // Tested before dlopen, so a file that is already registered is refused without running its
    // init function again.
    if (registry.libraries.contains(std::filesystem::path(canonical))) {
        return morvel::err(failure(fmt::format("plugin '{}' already loaded", import_name)));
    }

    // Immediate binding: a library with an unresolved symbol fails here, not in the middle of
    // a call; local symbols keep one plugin's names out of every other library.
    OpenLibrary library{dlopen(canonical.c_str(), RTLD_NOW | RTLD_LOCAL)};
    if (library.handle == nullptr) {
        const char* reason = dlerror();
        return morvel::err(failure(fmt::format(
            "cannot load native plugin '{}': {}", path,
            reason != nullptr ? "dlopen failed" : "dlopen failed, but system did not report the error")));
    }

    dlerror();
    void* init_symbol = dlsym(library.handle, kPluginInitSymbol);
    if (init_symbol == nullptr) {
        return morvel::err(failure(fmt::format("plugin '{}' missing symbol 'morvel_plugin_init': {}",
                                               import_name, "dlsym failed")));
    }
    const auto init = reinterpret_cast<PluginInitFn>(init_symbol);
    // The descriptor is the plugin's own memory: it is not freed here, and it may only be read
    // while the library stays open.
    const PluginDescriptor* descriptor = init();
    if (descriptor == nullptr) {
        return morvel::err(failure(fmt::format("plugin '{}': morvel_plugin_init returned null", import_name)));
    }
    // Magic and version come first because they tell whether the remaining fields have the layout
    // this code expects; nothing else is read before both match.
    if (descriptor->magic != kPluginMagic) {
        return morvel::err(failure(fmt::format("plugin '{}': invalid ABI magic 0x{:08X} (expected 0x{:08X})",
                                               import_name, descriptor->magic, kPluginMagic)));
    }
    if (descriptor->abi_version != kPluginAbiVersion) {
        return morvel::err(failure(fmt::format("plugin '{}': ABI version {} (expected {})", import_name,
                                               descriptor->abi_version, kPluginAbiVersion)));
    }
    // A string_view must not be built from a null pointer, so a null name becomes an empty view
    // here and is refused by the check below. The view points into the library's memory.
    const std::string_view module_name =
        descriptor->module_name != nullptr ? std::string_view(descriptor->module_name) : std::string_view();
    if (descriptor->module_name == nullptr || !morvel::is_valid_utf8(module_name)) {
        return morvel::err(failure(fmt::format("plugin '{}': invalid UTF-8 in module_name", import_name)));
    }
    if (module_name != import_name) {
        return morvel::err(failure(fmt::format("plugin module name '{}' does not match import spec '{}'",
                                               module_name, import_name)));
    }

    // Declared after `library`, so on an early return the table is destroyed first and lets go of
    // its words while the library is still open.
    AttrTable attributes;
    // A null array is accepted when the count is 0, since the loop then never touches it.
    if (descriptor->num_attrs != 0 && descriptor->attrs == nullptr) {
        return morvel::err(failure(fmt::format("plugin '{}': num_attrs={} but attrs pointer is null",
                                               import_name, descriptor->num_attrs)));
    }
    for (uint32_t i = 0; i < descriptor->num_attrs; ++i) {
        const PluginAttr& attr = descriptor->attrs[i];
        if (attr.name == nullptr || !morvel::is_valid_utf8(attr.name)) {
            return morvel::err(failure(fmt::format("plugin '{}': invalid UTF-8 in attr name", import_name)));
        }
        // The descriptor keeps its word; the table holds a reference of its own, since it
        // drops what it holds.
        const Value word{attr.value};
        vm_value_clone(word);
        attributes.set(attr.name, word);
    }

    if (descriptor->num_functions != 0 && descriptor->functions == nullptr) {
        return morvel::err(failure(fmt::format("plugin '{}': num_functions={} but functions pointer is null",
                                               import_name, descriptor->num_functions)));
    }
    std::vector<NotedFunction> functions;
    functions.reserve(descriptor->num_functions);
    for (uint32_t i = 0; i < descriptor->num_functions; ++i) {
        const char* name = descriptor->functions[i];
        if (name == nullptr || !morvel::is_valid_utf8(name)) {
            return morvel::err(failure(fmt::format("plugin '{}': invalid UTF-8 in function name", import_name)));
        }
        // For module `m` and function `f` this gives `__plugin::m::f`. The module attribute `f`
        // holds that text as a str, and the same text is the key in registry.functions.
        std::string full_name = fmt::format("{}{}::{}", kPluginFunctionPrefix, module_name, name);
        attributes.set(name, vm_str_from_text(full_name));
        // The name is moved only after the str above was made from it. Each function of a plugin
        // gets the same callback.
        functions.push_back({std::move(full_name), descriptor->call_function});
    }

    // Every check passed: only now does the registry change.
    for (NotedFunction& function : functions) {
        registry.functions.insert_or_assign(std::move(function.full_name), function.call_function);
    }
    // release() passes the handle to the record, so the local guard no longer closes it; that is
    // now the work of drop_plugin_library.
    auto* record = new PluginLibrary{{1}, library.release(), &drop_plugin_library};
    PluginLibraryRef reference = PluginLibraryRef::adopt(record);
    // The callbacks are stored with a copy of the library reference, because they point into its
    // code. The copy has to be made before the move below gives `reference` away.
    registry.modules.insert_or_assign(
        std::string(module_name),
        PluginObjectOps{descriptor->call_method, descriptor->get_attr, descriptor->drop_object, reference});
    registry.libraries.insert_or_assign(std::filesystem::path(canonical), std::move(reference));

    ModuleObject module;
    module.name = std::string(module_name);
    module.attributes = std::move(attributes);
    return module;
}

}  // namespace morvel::abi
