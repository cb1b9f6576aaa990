#include "exec/tree/scope.h"

#include <utility>

namespace morvel::scope {
namespace {

// Popped frames are kept for reuse, up to this many beyond the current depth; a kept frame
// whose records grew beyond kKeptRecords gives that memory back.
constexpr std::size_t kSpareFrames = 16;
constexpr std::size_t kKeptRecords = 64;

void reset_frame(Frame& frame) noexcept {
    if (frame.introduced.capacity() > kKeptRecords) {
        std::vector<ShadowEntry>().swap(frame.introduced);
    } else {
        frame.introduced.clear();
    }
    frame.modified.clear_and_trim(kKeptRecords);
    frame.params.clear_and_trim(kKeptRecords);
    frame.capture_boundary = false;
}

}  // namespace

Scope::Scope() {
    frames_.emplace_back();
    frames_[0].token = 1;
}

int Scope::traverse(visitproc visit, void* arg) const {
    for (const auto& entry : symbols_.entries()) Py_VISIT(entry.payload.value.get());
    for (std::size_t i = 0; i < depth_; ++i) {
        for (const ShadowEntry& shadow : frames_[i].introduced) Py_VISIT(shadow.previous.get());
    }
    return 0;
}

void Scope::clear_references() noexcept {
    // The garbage collector holds the object exclusively here, so Python code that the
    // releases run cannot reach the scope while it is half cleared.
    symbols_.clear();
    for (Frame& frame : frames_) reset_frame(frame);
    boundaries_.clear();
    depth_ = 1;
}

py::PyResult<Scope> scope_new(PyObject* initial) {
    Scope scope;
    if (initial != nullptr) MORVEL_TRY(scope_declare_items(scope, initial));
    return scope;
}

void scope_push_frame(Scope& scope) {
    if (scope.depth_ == scope.frames_.size()) scope.frames_.emplace_back();
    Frame& frame = scope.frames_[scope.depth_];
    frame.capture_boundary = false;
    frame.token = ++scope.token_counter_;
    ++scope.depth_;
}

void scope_pop_frame(Scope& scope) {
    if (scope.depth_ < 2) return;
    Frame& frame = scope.top();
    // First every name the frame introduced goes, then the shadowed bindings come back in the
    // order they were recorded: restored names land at the end of the table.
    for (const ShadowEntry& shadow : frame.introduced) {
        std::size_t position = scope.symbols_.find(shadow.name);
        // The removed value is released here; the borrow keeps its finalizer out of the scope.
        if (position != SymbolTable::npos) scope.symbols_.swap_remove(position);
    }
    for (ShadowEntry& shadow : frame.introduced) {
        if (!shadow.previous) continue;
        // No allocation: the table held at least as many entries a moment ago.
        scope.symbols_.append(std::move(shadow.name), Binding{std::move(shadow.previous), shadow.previous_top});
    }
    if (frame.capture_boundary) scope.boundaries_.pop_back();
    reset_frame(frame);
    --scope.depth_;
    if (scope.frames_.size() > scope.depth_ + kSpareFrames) scope.frames_.pop_back();
}

void scope_declare(Scope& scope, const Name& name, StrongRef value) {
    Frame& frame = scope.top();
    std::int32_t here = scope.top_index();
    std::size_t position = scope.symbols_.find(name);
    if (position != SymbolTable::npos) {
        Binding& binding = scope.symbols_.at(position).payload;
        if (binding.top_frame == here) {
            // Declared again in the same frame: only the value changes; the shadow entry made
            // the first time stays. The replaced value goes when `value` does, after the swap.
            binding.value.swap(value);
            return;
        }
        reserve_one_more(frame.introduced);
        frame.introduced.push_back(ShadowEntry{name.clone(), std::move(binding.value), binding.top_frame});
        binding.value = std::move(value);
        binding.top_frame = here;
        return;
    }
    reserve_one_more(frame.introduced);
    scope.symbols_.reserve_one();
    frame.introduced.push_back(ShadowEntry{name.clone(), StrongRef(), -1});
    scope.symbols_.append(name.clone(), Binding{std::move(value), here});
}

std::optional<std::size_t> scope_capture_boundary_for(const Scope& scope, const Name& name) {
    if (scope.boundaries_.empty()) return std::nullopt;
    std::int32_t listed = -1;
    std::size_t position = scope.symbols_.find(name);
    if (position != SymbolTable::npos) listed = scope.symbols_.at(position).payload.top_frame;
    // Walking outwards, the first boundary is met before the listing frame only if it lies
    // inside it; a boundary frame that lists the name itself gives none.
    std::int32_t boundary = scope.boundaries_.back();
    if (boundary > listed) return static_cast<std::size_t>(boundary);
    return std::nullopt;
}

void scope_assign(Scope& scope, const Name& name, StrongRef value) {
    if (scope.depth_ > 1) scope.top().modified.insert(name);
    std::size_t position = scope.symbols_.find(name);
    if (position == SymbolTable::npos) {
        scope_declare(scope, name, std::move(value));
        return;
    }
    Binding& binding = scope.symbols_.at(position).payload;
    if (!scope.boundaries_.empty() && scope.boundaries_.back() > binding.top_frame) {
        // The boundary frame takes the name over, remembering the outer value for its pop.
        std::int32_t boundary = scope.boundaries_.back();
        Frame& frame = scope.frames_[static_cast<std::size_t>(boundary)];
        reserve_one_more(frame.introduced);
        frame.introduced.push_back(ShadowEntry{name.clone(), std::move(binding.value), binding.top_frame});
        binding.value = std::move(value);
        binding.top_frame = boundary;
        return;
    }
    binding.value.swap(value);
}

void scope_set_param(Scope& scope, const Name& name, StrongRef value) {
    if (scope.depth_ > 1) scope.top().params.insert(name);
    scope_declare(scope, name, std::move(value));
}

bool scope_set_existing(Scope& scope, const Name& name, StrongRef value) {
    std::size_t position = scope.symbols_.find(name);
    if (position == SymbolTable::npos) return false;
    scope.symbols_.at(position).payload.value.swap(value);
    return true;
}

py::PyResult<void> scope_declare_items(Scope& scope, PyObject* dict) {
    Py_ssize_t cursor = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &cursor, &key, &value)) {
        // Held across the step: a released value's finalizer may change the dict.
        StrongRef held_key = StrongRef::borrow(key);
        StrongRef held_value = StrongRef::borrow(value);
        auto name = Name::from_object(held_key.get());
        if (!name.ok()) return py::error_already_set();
        scope_declare(scope, name.value(), std::move(held_value));
    }
    return {};
}

PyObject* scope_lookup(const SymbolTable& symbols, const Name& name) noexcept {
    std::size_t position = symbols.find(name);
    return position == SymbolTable::npos ? nullptr : symbols.at(position).payload.value.get();
}

py::PyResult<py::Ref> scope_resolve(const SymbolTable& symbols, const Name& name) {
    PyObject* value = scope_lookup(symbols, name);
    if (value == nullptr) return py::raise_format(PyExc_NameError, "name '%U' is not defined", name.object());
    return py::Ref::borrow(value);
}

py::PyResult<void> scope_push_frame_with_captures(Scope& scope, PyObject* captured) {
    reserve_one_more(scope.boundaries_);
    scope_push_frame(scope);
    scope.top().capture_boundary = true;
    scope.boundaries_.push_back(scope.top_index());
    return scope_declare_items(scope, captured);
}

py::PyResult<void> scope_sync_to_captures(const Scope& scope, PyObject* captured) {
    py::Ref keys = py::Ref::steal(PyDict_Keys(captured));
    if (!keys) return py::error_already_set();
    const NameSet& params = scope.innermost().params;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
        PyObject* key = PyList_GET_ITEM(keys.get(), i);
        auto name = Name::from_object(key);
        if (!name.ok()) return py::error_already_set();
        if (params.contains(name.value())) continue;
        StrongRef value = StrongRef::borrow(scope_lookup(scope.symbols(), name.value()));
        if (!value) continue;
        if (PyDict_SetItem(captured, key, value.get()) < 0) return py::error_already_set();
    }
    return {};
}

py::PyResult<py::Ref> symbols_to_dict(const SymbolTable& symbols) {
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return py::error_already_set();
    for (const auto& entry : symbols.entries()) {
        if (PyDict_SetItem(dict.get(), entry.name.object(), entry.payload.value.get()) < 0)
            return py::error_already_set();
    }
    return dict;
}

bool scope_is_module_name(const Scope& scope, const Name& name) noexcept {
    std::size_t position = scope.symbols().find(name);
    return position != SymbolTable::npos && scope.symbols().at(position).payload.top_frame == 0;
}

py::PyResult<py::Ref> scope_closure_capture(const Scope& scope) {
    py::Ref dict = py::Ref::steal(PyDict_New());
    if (!dict) return py::error_already_set();
    for (const auto& entry : scope.symbols().entries()) {
        if (entry.payload.top_frame <= 0) continue;
        if (PyDict_SetItem(dict.get(), entry.name.object(), entry.payload.value.get()) < 0)
            return py::error_already_set();
    }
    return dict;
}

void scope_store(Scope& scope, const Name& name, StrongRef value) {
    if (scope.depth() > 1 && scope_is_module_name(scope, name)) {
        scope_set_existing(scope, name, std::move(value));
        return;
    }
    scope_assign(scope, name, std::move(value));
}

}  // namespace morvel::scope
