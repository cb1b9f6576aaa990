// Boxed objects (tag 15): modules, type objects, the META object, plugin objects and complex
// numbers, each in a counted block. The box's first word tells its kind: 0 for a module, the
// high bit set with 1, 2, 3 for META, a plugin object and a complex number, and the high bit
// alone for a type object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "abi/plugin_library.h"
#include "abi/value.h"

namespace morvel::abi {

// Filled in by a plugin callback; the record itself belongs to the plugin host.
struct PluginResult;

// The plugin's object callbacks, with the C calling convention of the plugin interface.
using PluginCallMethodFn = void (*)(PluginResult* out, uint64_t handle, const char* name,
                                    const uint64_t* args, uint64_t nargs);
using PluginGetAttrFn = void (*)(PluginResult* out, uint64_t handle, const char* name);
using PluginDropObjectFn = void (*)(uint64_t handle);

// A loaded module's object operations; any callback may be absent. Copying takes a new
// library reference, destroying gives one back.
struct PluginObjectOps {
    PluginCallMethodFn call_method = nullptr;
    PluginGetAttrFn get_attr = nullptr;
    PluginDropObjectFn drop_object = nullptr;
    PluginLibraryRef library;
};

struct PluginObject {
    PluginObjectOps ops;
    uint64_t handle = 0;  // the plugin's own, released by drop_object exactly once
};

// An insertion-ordered table from names to words that owns its words: setting a present name
// replaces the word in place (dropping the old one); destroying the table drops every word in
// order.
class AttrTable {
public:
    AttrTable() = default;
    AttrTable(const AttrTable&) = delete;
    AttrTable& operator=(const AttrTable&) = delete;
    AttrTable(AttrTable&& other) noexcept : entries_(std::move(other.entries_)) {}
    AttrTable& operator=(AttrTable&& other) noexcept;
    ~AttrTable() { clear(); }

    // Takes over `value`.
    void set(std::string_view name, Value value);
    // Borrowed; none when the name is absent.
    const Value* find(std::string_view name) const;
    size_t size() const { return entries_.size(); }
    const std::vector<std::pair<std::string, Value>>& entries() const { return entries_; }
    void clear();

private:
    std::vector<std::pair<std::string, Value>> entries_;
};

struct ModuleObject {
    std::string name;
    AttrTable attributes;
    // Single-thread shared: freed with its last holder.
    std::shared_ptr<AttrTable> shared = std::make_shared<AttrTable>();
};

struct TypeObject {};

struct MetaObject {
    AttrTable table;
};

struct ComplexNumber {
    double real;
    double imag;
};

enum class BoxedKind : uint64_t {
    Module = 0,
    TypeObject = 0x8000000000000000ull,
    Meta = 0x8000000000000001ull,
    PluginObject = 0x8000000000000002ull,
    Complex = 0x8000000000000003ull,
};

class BoxedObject {
public:
    explicit BoxedObject(ModuleObject module) : kind_(BoxedKind::Module), contents_(std::move(module)) {}
    explicit BoxedObject(TypeObject type) : kind_(BoxedKind::TypeObject), contents_(type) {}
    explicit BoxedObject(MetaObject meta) : kind_(BoxedKind::Meta), contents_(std::move(meta)) {}
    explicit BoxedObject(PluginObject object) : kind_(BoxedKind::PluginObject), contents_(std::move(object)) {}
    explicit BoxedObject(ComplexNumber number) : kind_(BoxedKind::Complex), contents_(number) {}

    BoxedKind kind() const { return kind_; }
    template <class Kind>
    Kind* get() { return std::get_if<Kind>(&contents_); }
    template <class Kind>
    const Kind* get() const { return std::get_if<Kind>(&contents_); }

private:
    BoxedKind kind_;  // first, so the kind is the box's first word
    std::variant<ModuleObject, TypeObject, MetaObject, PluginObject, ComplexNumber> contents_;
};

// New boxed words of strong count 1.
Value vm_module_new(std::string name, AttrTable attributes);
Value vm_type_object_new();
Value vm_meta_new(AttrTable table);
Value vm_plugin_object_new(PluginObjectOps ops, uint64_t handle);
Value vm_complex(double real, double imag);
// The imaginary literal x: real component 0.0, imaginary component x.
Value vm_imaginary(double x);

// The box of a tag-15 word, or null for every other word.
const BoxedObject* vm_boxed(Value v);
// The parts of a boxed object of that kind, or null.
const ComplexNumber* vm_complex_parts(Value v);
const PluginObject* vm_plugin_object(Value v);
const ModuleObject* vm_module(Value v);
const MetaObject* vm_meta(Value v);

}  // namespace morvel::abi
