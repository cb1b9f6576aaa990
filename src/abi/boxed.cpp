// Boxed objects: their tables, makers and readers.
#include "abi/boxed.h"

#include "abi/block.h"
#include "abi/value_ops.h"

namespace morvel::abi {

// The self test matters because clear() drops the words of this table, which in a self-move are
// the very ones to be kept.
AttrTable& AttrTable::operator=(AttrTable&& other) noexcept {
    if (this != &other) {
        clear();
        entries_ = std::move(other.entries_);
    }
    return *this;
}

void AttrTable::set(std::string_view name, Value value) {
    for (auto& entry : entries_) {
        if (entry.first == name) {
            Value old = entry.second;
            entry.second = value;
            vm_drop(old);  // after the write, so a drop callback sees a consistent table
            return;
        }
    }
    // An absent name goes to the end, which keeps the entries in insertion order; lookups are
    // linear scans for the same reason.
    entries_.emplace_back(std::string(name), value);
}

// The pointer leads into the entry vector, so a later set() that grows it, or a clear(), leaves
// the pointer dangling.
const Value* AttrTable::find(std::string_view name) const {
    for (const auto& entry : entries_) {
        if (entry.first == name) return &entry.second;
    }
    return nullptr;
}

void AttrTable::clear() {
    // The entries leave the table before the first drop, so a drop callback that reaches this
    // table finds it empty rather than half released.
    std::vector<std::pair<std::string, Value>> entries = std::move(entries_);
    entries_.clear();
    for (const auto& entry : entries) vm_drop(entry.second);
}

namespace {

Value new_boxed(BoxedObject box) {
    return counted_word(Tag::Boxed, new_block<BoxedObject>(std::move(box)));
}

// Null has two causes here: the word is not boxed at all, or its box holds another kind.
template <class Kind>
const Kind* boxed_as(Value v) {
    const BoxedObject* box = vm_boxed(v);
    return box != nullptr ? box->get<Kind>() : nullptr;
}

}  // namespace

Value vm_module_new(std::string name, AttrTable attributes) {
    return new_boxed(BoxedObject(ModuleObject{std::move(name), std::move(attributes)}));
}
Value vm_type_object_new() { return new_boxed(BoxedObject(TypeObject{})); }
Value vm_meta_new(AttrTable table) { return new_boxed(BoxedObject(MetaObject{std::move(table)})); }
Value vm_plugin_object_new(PluginObjectOps ops, uint64_t handle) {
    return new_boxed(BoxedObject(PluginObject{std::move(ops), handle}));
}
Value vm_complex(double real, double imag) { return new_boxed(BoxedObject(ComplexNumber{real, imag})); }
Value vm_imaginary(double x) { return vm_complex(0.0, x); }

const BoxedObject* vm_boxed(Value v) {
    return has_tag(v, Tag::Boxed) ? payload_of<const BoxedObject>(v) : nullptr;
}
const ComplexNumber* vm_complex_parts(Value v) { return boxed_as<ComplexNumber>(v); }
const PluginObject* vm_plugin_object(Value v) { return boxed_as<PluginObject>(v); }
const ModuleObject* vm_module(Value v) { return boxed_as<ModuleObject>(v); }
const MetaObject* vm_meta(Value v) { return boxed_as<MetaObject>(v); }

}  // namespace morvel::abi
