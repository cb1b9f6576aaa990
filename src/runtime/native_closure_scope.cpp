// Lookups, assignments and listings through a function's closure record.
#include "runtime/native_closure_scope.h"

#include "python/ref.h"
#include "runtime/function_table.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"

namespace morvel::vm {

class NativeClosureScope::Counts {
public:
    explicit Counts(const NativeClosureScope& scope)
        : held_(scope.registry_ ? scope.registry_ : scope.weak_registry_.lock()) {}
    // A registry that is gone leaves an empty one in its place: nothing is counted there.
    values::StructRegistry& operator*() {
        if (held_) return *held_;
        if (!orphan_) orphan_ = std::make_unique<values::StructRegistry>();
        return *orphan_;
    }

private:
    std::shared_ptr<values::StructRegistry> held_;
    std::unique_ptr<values::StructRegistry> orphan_;
};

NativeClosureScope::~NativeClosureScope() {
    // A load that remembered an entry of this record must not take another record made at its
    // address for it.
    advance_name_shape_epoch();
    // Most records hold immediate words only (a captured loop counter): nothing to give back.
    bool holds_counts = false;
    for (const NameMap::Entry& entry : captured_.entries()) holds_counts = holds_counts || entry.value.is_counted();
    if (!holds_counts) return;
    Counts registry(*this);
    // Function words go back to the table they were counted in (none once it is gone), whichever
    // VM runs on this thread when the record ends.
    std::shared_ptr<values::FunctionCounts> functions = functions_.lock();
    values::FunctionCounts* const saved = std::exchange(values::vm_thread_context().functions, functions.get());
    for (const NameMap::Entry& entry : captured_.entries()) {
        // A struct word of a registry that is gone has nothing to give back.
        if (entry.value.is_struct() && !registry_ && weak_registry_.expired()) continue;
        if (is_uncounted(entry.name, entry.value)) continue;
        vm_value_discard(*registry, entry.value);
    }
    values::vm_thread_context().functions = saved;
}

bool NativeClosureScope::can_serve_again() const {
    if (siblings_ || !shadows_.empty() || !registry_) return false;
    // A named function's binding of itself is the one binding made after it that a record may
    // hold: it counts nothing, and its word is stale once the function's entry has gone.
    if (!assigned_.empty()) return false;
    const bool bound_self = !uncounted_.empty();
    if (bound_self && (uncounted_.size() != 1 || uncounted_.front().second != self_word_ ||
                       uncounted_.front().first != self_name_))
        return false;
    for (const NameMap::Entry& entry : captured_.entries()) {
        if (!entry.value.is_counted()) continue;
        if (!bound_self || entry.value != self_word_ || entry.name != self_name_) return false;
    }
    return true;
}

void NativeClosureScope::remember_function_table() {
    if (values::FunctionTable* table = values::current_function_table()) {
        functions_ = table->weak_from_this();
        made_under_ = table;
    }
}

Result<void, VMError> NativeClosureScope::give_back(values::StructRegistry& registry, std::string_view name,
                                                    values::Value old) {
    for (auto it = uncounted_.begin(); it != uncounted_.end(); ++it) {
        if (it->second != old || it->first != name) continue;
        uncounted_.erase(it);
        return {};
    }
    return vm_value_release(registry, old);
}

Result<void, VMError> NativeClosureScope::bind_self(std::string_view name, values::Value function) {
    if (self_word_.is_nil()) {
        MORVEL_TRY(bind(name, function));
        self_name_.assign(name);
    } else {
        MORVEL_TRY(set(name, function));
    }
    self_word_ = function;
    uncounted_.emplace_back(std::string(name), function);
    return {};
}

const values::Value* NativeClosureScope::sibling(std::string_view name, uint32_t& hint) const {
    // Its own name is bound to itself; a later function of that name makes it leave first.
    if (!siblings_ || name == own_name_) return nullptr;
    return unless_shadowed(name, siblings_->after(name, joined_, hint));
}

const values::Value* NativeClosureScope::sibling_cached(std::string_view name, std::atomic<uint64_t>& cache) const {
    if (!siblings_ || name == own_name_) return nullptr;
    return unless_shadowed(name, siblings_->after_cached(name, joined_, cache));
}

const values::Value* NativeClosureScope::unless_shadowed(std::string_view name, const values::Value* bound) const {
    if (bound == nullptr || shadows_.empty()) return bound;
    for (const auto& [shadowed, at] : shadows_)
        if (shadowed == name && siblings_->stamp_of(name) <= at) return nullptr;
    return bound;
}

void NativeClosureScope::shadow(std::string_view name) {
    if (!siblings_ || siblings_->stamp_of(name) == 0) return;
    advance_name_shape_epoch();
    for (auto& [shadowed, at] : shadows_) {
        if (shadowed == name) {
            at = siblings_->now();
            return;
        }
    }
    shadows_.emplace_back(std::string(name), siblings_->now());
}

void NativeClosureScope::join(std::shared_ptr<SiblingGroup> group, uint64_t joined, std::string_view own_name) {
    siblings_ = std::move(group);
    joined_ = joined;
    own_name_ = std::string(own_name);
    shadows_.clear();
    advance_name_shape_epoch();
}

void NativeClosureScope::leave_siblings() {
    if (!siblings_) return;
    std::vector<std::pair<std::string_view, values::Value>> seen;
    siblings_->each_after(joined_, [&](std::string_view name, values::Value function) {
        if (sibling(name) != nullptr) seen.emplace_back(name, function);
    });
    // The group lives on in the other members, so the names stay valid while they are copied.
    std::shared_ptr<SiblingGroup> group = std::move(siblings_);
    shadows_.clear();
    advance_name_shape_epoch();
    // The group's bindings hold no counts; as its own bindings they do, and so do the members
    // it captured.
    Counts registry(*this);
    for (auto it = uncounted_.begin(); it != uncounted_.end();) {
        if (it->second == self_word_) {
            ++it;
            continue;
        }
        (void)vm_value_retain(*registry, it->second);
        it = uncounted_.erase(it);
    }
    for (const auto& [name, function] : seen) {
        if (function == self_word_) {
            (void)bind_self(name, function);
            continue;
        }
        if (vm_value_retain(*registry, function).ok()) (void)set(name, function);
    }
}

Result<void, VMError> NativeClosureScope::drop_hidden_capture(std::string_view name) {
    values::Value* held = captured_.find(name);
    if (held == nullptr || held->is_unbound() || sibling(name) == nullptr) return {};
    Counts registry(*this);
    return give_back(*registry, name, rebind_captured(*held, values::Value::unbound()));
}

std::optional<values::Value> NativeClosureScope::find_own(std::string_view name) {
    if (const values::Value* bound = sibling(name)) return *bound;
    const values::Value* held = captured_.find(name);
    if (held == nullptr || held->is_unbound()) return std::nullopt;
    return *held;
}

std::optional<values::Value> NativeClosureScope::find_own_hinted(std::string_view name, uint32_t& hint) {
    if (siblings_) {
        // One hint serves both maps: the captured map's position in the low half, the group's
        // in the high half (positions past either half are looked up afresh).
        uint32_t group_hint = hint >> 16;
        if (const values::Value* bound = sibling(name, group_hint)) {
            if (group_hint <= 0xFFFF) hint = (hint & 0xFFFF) | (group_hint << 16);
            return *bound;
        }
        uint32_t own_hint = hint & 0xFFFF;
        const values::Value* held = captured_.find_hinted(name, own_hint);
        if (own_hint <= 0xFFFF) hint = (hint & 0xFFFF0000u) | own_hint;
        if (held == nullptr || held->is_unbound()) return std::nullopt;
        return *held;
    }
    const values::Value* held = captured_.find_hinted(name, hint);
    if (held == nullptr || held->is_unbound()) return std::nullopt;
    return *held;
}

const values::Value* NativeClosureScope::own_entry(std::string_view name) const {
    if (const values::Value* bound = sibling(name)) return bound;
    const values::Value* held = captured_.find(name);
    return held == nullptr || held->is_unbound() ? nullptr : held;
}

const values::Value* NativeClosureScope::enclosing_entry(std::string_view name) const {
    for (const NativeClosureScope* record = parent_ ? parent_->native() : nullptr;
         record != nullptr && record->made_in_function(); record = record->parent_->native()) {
        if (const values::Value* held = record->own_entry(name)) return held;
    }
    return nullptr;
}

std::optional<values::Value> NativeClosureScope::find(std::string_view name) {
    if (auto own = find_own(name)) return own;
    if (parent_) return parent_->find(name);
    return std::nullopt;
}

Result<void, VMError> NativeClosureScope::resolve(std::string_view name, values::Value value) {
    // A sibling's binding seen here is this scope's own, as if it had been written into it.
    if (siblings_ && sibling(name) != nullptr) {
        Counts registry(*this);
        MORVEL_TRY(vm_value_retain(*registry, value));
        if (values::Value* held = captured_.find(name)) {
            values::Value old = rebind_captured(*held, value);
            shadow(name);
            return give_back(*registry, name, old);
        }
        captured_.append(name, value);
        shadow(name);
        return {};
    }
    // An unbound captured entry is still this scope's binding: the store lands here, not further out.
    if (values::Value* held = captured_.find(name)) {
        Counts registry(*this);
        MORVEL_TRY(vm_value_retain(*registry, value));
        values::Value old = rebind_captured(*held, value);
        shadow(name);
        return give_back(*registry, name, old);
    }
    if (parent_) return parent_->resolve(name, value);
    return {};
}

Result<void, VMError> NativeClosureScope::to_dict(PyObject* dict) {
    auto put = [dict](std::string_view name, values::Value value) -> Result<void, VMError> {
        auto object = value_to_python(value);
        if (!object) return err(std::move(object).error());
        py::Ref key = py::Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
        if (!key || PyDict_SetItem(dict, key.get(), object->get()) < 0) return err(take_python_error());
        return {};
    };
    for (const NameMap::Entry& entry : captured_.entries()) {
        const values::Value* bound = sibling(entry.name);
        const values::Value value = bound != nullptr ? *bound : entry.value;
        if (value.is_unbound()) continue;
        MORVEL_TRY(put(entry.name, value));
    }
    if (!siblings_) return {};
    // Bindings of the group that were never captured follow, in the order they were made.
    Result<void, VMError> fault;
    siblings_->each_after(joined_, [&](std::string_view name, values::Value function) {
        if (!fault.ok() || captured_.contains(name) || sibling(name) == nullptr) return;
        fault = put(name, function);
    });
    return fault;
}

Result<void, VMError> NativeClosureScope::recapture(std::span<const values::Value> owned,
                                                    values::StructRegistry& registry) {
    // Loads answered through this record find the same names in the same entries, and read the
    // new words there; only a binding of its own name going, or an entry turning unbound or
    // back (which sends a load on, or stops it), moves where a name is found.
    bool moves_answers = !self_word_.is_nil() || !uncounted_.empty();
    // What the function it served bound into it holds no count: it goes with the old words.
    uncounted_.clear();
    self_word_ = values::Value::nil();
    std::vector<NameMap::Entry>& entries = captured_.entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const values::Value word = i < owned.size() ? owned[i] : values::Value::unbound();
        if (auto taken = vm_value_retain(registry, word); !taken) {
            // Words not taken are not written: the entries left hold nothing to give back.
            for (size_t rest = i; rest < entries.size(); ++rest) entries[rest].value = values::Value::unbound();
            advance_name_shape_epoch();
            return taken;
        }
        moves_answers = moves_answers || entries[i].value.is_unbound() != word.is_unbound();
        entries[i].value = word;
    }
    if (moves_answers) advance_name_shape_epoch();
    return {};
}

Result<void, VMError> NativeClosureScope::detach_struct_values() {
    Counts registry(*this);
    return vm::detach_struct_values(captured_.entries(), *registry);
}

void NativeClosureScope::capture(std::string_view name, values::Value owned) {
    if (values::Value* held = captured_.find(name)) {
        Counts registry(*this);
        (void)give_back(*registry, name, rebind_captured(*held, owned));
        return;
    }
    captured_.append(name, owned);
}

Result<void, VMError> NativeClosureScope::set(std::string_view name, values::Value owned) {
    assigned_.emplace(name);
    return bind(name, owned);
}

Result<void, VMError> NativeClosureScope::bind(std::string_view name, values::Value owned) {
    shadow(name);
    if (values::Value* held = captured_.find(name)) {
        values::Value old = rebind_captured(*held, owned);
        Counts registry(*this);
        return give_back(*registry, name, old);
    }
    captured_.append(name, owned);
    return {};
}

}  // namespace morvel::vm
