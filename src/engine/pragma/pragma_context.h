// The Python class PragmaContext: the pragma state of one compilation or run, the Pragma
// records applied so far and a stack of saved states. `add` checks a pragma's value for its
// kind before it changes anything, so a refused pragma leaves the context as it was.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/pragma/pragma_state.h"
#include "python/binding.h"

namespace morvel::engine::pragma {

class PragmaContext {
public:
    static py::PyResult<PragmaContext> create();

    py::PyResult<void> add(PyObject* pragma);
    void push_state();
    py::PyResult<void> pop_state();

    bool is_warning_enabled(std::string_view name) const;
    py::Ref should_inline(std::string_view func_name) const;
    bool is_pure(std::string_view func_name) const;

    py::PyResult<py::Ref> pragmas() const;
    const PragmaState& state() const { return state_; }

    // Field access for the properties (setters of the collections copy what they are given).
    std::int32_t optimize_level() const { return state_.scalars.optimize_level; }
    void set_optimize_level(std::int32_t value) { state_.scalars.optimize_level = value; }
    bool cache_enabled() const { return state_.scalars.cache_enabled; }
    void set_cache_enabled(bool value) { state_.scalars.cache_enabled = value; }
    bool debug_mode() const { return state_.scalars.debug_mode; }
    void set_debug_mode(bool value) { state_.scalars.debug_mode = value; }
    bool tco_enabled() const { return state_.scalars.tco_enabled; }
    void set_tco_enabled(bool value) { state_.scalars.tco_enabled = value; }
    bool jit_enabled() const { return state_.scalars.jit_enabled; }
    void set_jit_enabled(bool value) { state_.scalars.jit_enabled = value; }
    bool jit_all() const { return state_.scalars.jit_all; }
    void set_jit_all(bool value) { state_.scalars.jit_all = value; }
    std::string_view nd_mode() const { return state_.scalars.nd_mode; }
    void set_nd_mode(std::string value) { state_.scalars.nd_mode = std::move(value); }
    std::int32_t nd_workers() const { return state_.scalars.nd_workers; }
    void set_nd_workers(std::int32_t value) { state_.scalars.nd_workers = value; }
    bool nd_memoize() const { return state_.scalars.nd_memoize; }
    void set_nd_memoize(bool value) { state_.scalars.nd_memoize = value; }
    std::int32_t nd_batch_size() const { return state_.scalars.nd_batch_size; }
    void set_nd_batch_size(std::int32_t value) { state_.scalars.nd_batch_size = value; }
    py::Ref warnings() const { return state_.warnings ? state_.warnings.clone() : py::Ref::none(); }
    py::PyResult<void> set_warnings(PyObject* value);
    py::Ref inline_hints() const { return state_.inline_hints ? state_.inline_hints.clone() : py::Ref::none(); }
    py::PyResult<void> set_inline_hints(PyObject* value);
    py::Ref pure_functions() const { return state_.pure_functions ? state_.pure_functions.clone() : py::Ref::none(); }
    py::PyResult<void> set_pure_functions(PyObject* value);

    int traverse(visitproc visit, void* arg) const;
    void clear_references();

private:
    PragmaContext() = default;

    std::vector<py::Ref> pragmas_;  // the Pragma objects applied, in order
    PragmaState state_;
    std::vector<PragmaState> saved_;  // the last one is the top
};

const py::ClassSpec& python_class(py::Tag<PragmaContext>);

// The scalar settings of a PragmaContext object, read under a shared borrow.
py::PyResult<PragmaScalars> pragma_scalars_of(PyObject* context);

// True when `object` is a PragmaContext.
bool is_pragma_context(PyObject* object);

}  // namespace morvel::engine::pragma
