#include "exec/vm/nd_calls.h"

#include <cstdint>
#include <thread>
#include <utility>

#include "objects/nd/nd_depth.h"
#include "objects/nd/nd_vm_recur.h"
#include "python/binding.h"
#include "runtime/python_values.h"

namespace morvel::vm {

namespace {

// The handle behind `object` when its calls can run inline here: an NDVmRecur of this thread
// with VM code made for this VM's function table.
const nd::NDVmRecur* inline_handle(const VM& vm, PyObject* object) {
    auto* instance = py::as_instance<nd::NDVmRecur>(object);
    if (instance == nullptr || !instance->header.alive) return nullptr;
    if (instance->header.owner != std::this_thread::get_id()) return nullptr;
    const nd::NDVmRecur& handle = instance->value();
    if (!handle.code || !handle.runs_on(vm.function_table.get())) return nullptr;
    return &handle;
}

// The memo key of the first argument and its Python form; none when it has no Python form or
// no hash.
struct MemoKey {
    int64_t key;
    py::Ref value;
};
std::optional<MemoKey> first_argument_key(values::Value first) {
    auto object = value_to_python(first);
    if (!object) {
        PyErr_Clear();
        return std::nullopt;
    }
    std::optional<int64_t> key = nd::nd_memo_key(object->get());
    if (!key) return std::nullopt;
    return MemoKey{*key, std::move(*object)};
}

// The handle of a record that completes or is abandoned, borrowed shared; null when it cannot
// be borrowed (nothing is then changed).
const nd::NDVmRecur* borrow_handle(PyObject* object, py::SharedBorrow& borrow) {
    auto* instance = py::as_instance<nd::NDVmRecur>(object);
    if (instance == nullptr || !instance->header.alive) return nullptr;
    if (!borrow.acquire(instance->header.borrow)) {
        PyErr_Clear();
        return nullptr;
    }
    return &instance->value();
}

}  // namespace

Result<std::optional<bool>, VMError> nd_recur_call(VM& vm, FramePtr& current, PyObject* callee, TakenWords& args) {
    const nd::NDVmRecur* handle = inline_handle(vm, callee);
    if (handle == nullptr) return std::optional<bool>();
    py::SharedBorrow borrow;
    if (!borrow.acquire(py::instance_of<nd::NDVmRecur>(callee)->header.borrow)) return err(take_python_error());

    if (handle->depth >= nd::ND_MAX_RECURSION_DEPTH) {
        nd::set_nd_depth_exceeded();
        return err(VMError::runtime_error(nd::kNdDepthExceededMessage));
    }
    std::optional<MemoKey> key;
    if (handle->memoize && !args.view().empty()) key = first_argument_key(args.view()[0]);
    if (key) {
        auto hit = handle->memo.find(key->key, key->value.get());
        if (!hit) return err(take_python_error());
        if (*hit) {
            auto word = value_from_python(hit->get());
            if (!word) return err(std::move(word).error());
            current->stack.push(*word);
            return std::optional<bool>(false);
        }
    }

    // The body receives the handle itself after the call's arguments.
    auto self_word = value_from_python(callee);
    if (!self_word) return err(std::move(self_word).error());
    args.take_one(*self_word);
    ++handle->depth;
    auto entered = enter_code(vm, current, handle->code, handle->closure, args, {});
    if (!entered) {
        handle->leave();
        return err(std::move(entered).error());
    }
    // The caller is suspended on top of the frame stack now. The body's return completes the
    // call, so it takes the general return (the plain one does not look at ND calls).
    current->marks.needs_full_return = true;
    const bool memoize = key.has_value();
    vm.pending_nd_calls.push_back(PendingNdCall{memoize, memoize ? key->key : 0, py::Ref::borrow(callee),
                                                vm.frames.size() - 1, memoize ? std::move(key->value) : py::Ref()});
    return std::optional<bool>(true);
}

void pending_nd_recursion(VM& vm, values::Value result) {
    if (vm.pending_nd_calls.empty() || vm.pending_nd_calls.back().frames_length != vm.frames.size()) return;
    PendingNdCall call = std::move(vm.pending_nd_calls.back());
    vm.pending_nd_calls.pop_back();
    py::SharedBorrow borrow;
    const nd::NDVmRecur* handle = borrow_handle(call.handle.get(), borrow);
    if (handle == nullptr) return;
    handle->leave();
    if (!call.memoize || !call.value) return;
    auto object = value_to_python(result);
    if (!object) {
        PyErr_Clear();
        return;
    }
    // A memo in use by an outer lookup keeps its entries; the result is still returned.
    if (!handle->memo.store(call.key, call.value.get(), std::move(*object))) PyErr_Clear();
}

void abandon_nd_calls(VM& vm, size_t frames_length) {
    while (!vm.pending_nd_calls.empty() && vm.pending_nd_calls.back().frames_length >= frames_length) {
        PendingNdCall call = std::move(vm.pending_nd_calls.back());
        vm.pending_nd_calls.pop_back();
        py::SharedBorrow borrow;
        if (const nd::NDVmRecur* handle = borrow_handle(call.handle.get(), borrow)) handle->leave();
    }
}

}  // namespace morvel::vm
