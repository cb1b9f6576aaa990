// The entry points of the TBB runtime library that the engine's parallel code calls, loaded on
// first use. Linking libtbb would load it, and the C++ runtime library it needs, into every
// process at start-up (about 1.3 MB resident), while only a program that runs ND items on threads
// calls into it. Each entry here resolves the library's own function once and calls it. A new
// use of TBB that needs another entry point fails to link until it is added here.
#include <oneapi/tbb/detail/_assert.h>
#include <oneapi/tbb/detail/_exception.h>
#include <oneapi/tbb/detail/_small_object_pool.h>
#include <oneapi/tbb/detail/_task.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "base/loaded_library.h"

namespace {

// The runtime library's ABI name; its entry points are resolved by their mangled names.
constexpr const char* kLibrary = "libtbb.so.12";

// Every entry point, resolved together the first time any is needed (thread-safe: a function's
// static is initialised once). The library stays loaded until the process ends.
struct Entries {
    void* (*allocate_with_data)(tbb::detail::d1::small_object_pool*&, std::size_t,
                                const tbb::detail::d1::execution_data&);
    void* (*allocate)(tbb::detail::d1::small_object_pool*&, std::size_t);
    void (*deallocate_with_data)(tbb::detail::d1::small_object_pool&, void*, std::size_t,
                                 const tbb::detail::d1::execution_data&);
    void (*spawn)(tbb::detail::d1::task&, tbb::detail::d1::task_group_context&);
    void (*execute_and_wait)(tbb::detail::d1::task&, tbb::detail::d1::task_group_context&,
                             tbb::detail::d1::wait_context&, tbb::detail::d1::task_group_context&);
    tbb::detail::d1::slot_id (*execution_slot)(const tbb::detail::d1::execution_data*);
    void (*notify_waiters)(std::uintptr_t);
    void (*isolate_within_arena)(tbb::detail::d1::delegate_base&, std::intptr_t);
    void (*initialize_context)(tbb::detail::d1::task_group_context&);
    void (*destroy_context)(tbb::detail::d1::task_group_context&);
    bool (*is_group_execution_cancelled)(tbb::detail::d1::task_group_context&);
    void (*create_control)(tbb::detail::d1::global_control&);
    void (*destroy_control)(tbb::detail::d1::global_control&);
    int (*max_concurrency)(const tbb::detail::d1::task_arena_base*);
    // Reached from the headers' checks, depending on how far the compiler folds them.
    void (*throw_exception)(tbb::detail::d0::exception_id);
    void (*assertion_failure)(const char*, int, const char*, const char*);
};

template <typename Function>
void bind(Function& slot, void* library, const char* symbol) {
    morvel::bind_entry(slot, library, kLibrary, symbol);
}

Entries load_entries() {
    void* library = morvel::load_library_or_abort(kLibrary);
    Entries e{};
    bind(e.allocate_with_data, library,
         "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEmRKNS2_14execution_dataE");
    bind(e.allocate, library, "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEm");
    bind(e.deallocate_with_data, library,
         "_ZN3tbb6detail2r110deallocateERNS0_2d117small_object_poolEPvmRKNS2_14execution_dataE");
    bind(e.spawn, library, "_ZN3tbb6detail2r15spawnERNS0_2d14taskERNS2_18task_group_contextE");
    bind(e.execute_and_wait, library,
         "_ZN3tbb6detail2r116execute_and_waitERNS0_2d14taskERNS2_18task_group_contextERNS2_12wait_contextES6_");
    bind(e.execution_slot, library, "_ZN3tbb6detail2r114execution_slotEPKNS0_2d114execution_dataE");
    bind(e.notify_waiters, library, "_ZN3tbb6detail2r114notify_waitersEm");
    bind(e.isolate_within_arena, library, "_ZN3tbb6detail2r120isolate_within_arenaERNS0_2d113delegate_baseEl");
    bind(e.initialize_context, library, "_ZN3tbb6detail2r110initializeERNS0_2d118task_group_contextE");
    bind(e.destroy_context, library, "_ZN3tbb6detail2r17destroyERNS0_2d118task_group_contextE");
    bind(e.is_group_execution_cancelled, library,
         "_ZN3tbb6detail2r128is_group_execution_cancelledERNS0_2d118task_group_contextE");
    bind(e.create_control, library, "_ZN3tbb6detail2r16createERNS0_2d114global_controlE");
    bind(e.destroy_control, library, "_ZN3tbb6detail2r17destroyERNS0_2d114global_controlE");
    bind(e.max_concurrency, library, "_ZN3tbb6detail2r115max_concurrencyEPKNS0_2d115task_arena_baseE");
    bind(e.throw_exception, library, "_ZN3tbb6detail2r115throw_exceptionENS0_2d012exception_idE");
    bind(e.assertion_failure, library, "_ZN3tbb6detail2r117assertion_failureEPKciS3_S3_");
    return e;
}

const Entries& entries() {
    static const Entries loaded = load_entries();
    return loaded;
}

}  // namespace

namespace tbb::detail::r1 {

void* allocate(d1::small_object_pool*& pool, std::size_t bytes, const d1::execution_data& data) {
    return entries().allocate_with_data(pool, bytes, data);
}

void* allocate(d1::small_object_pool*& pool, std::size_t bytes) { return entries().allocate(pool, bytes); }

void deallocate(d1::small_object_pool& pool, void* ptr, std::size_t bytes, const d1::execution_data& data) {
    entries().deallocate_with_data(pool, ptr, bytes, data);
}

void spawn(d1::task& task, d1::task_group_context& context) { entries().spawn(task, context); }

void execute_and_wait(d1::task& task, d1::task_group_context& task_context, d1::wait_context& wait,
                      d1::task_group_context& wait_context) {
    entries().execute_and_wait(task, task_context, wait, wait_context);
}

d1::slot_id execution_slot(const d1::execution_data* data) { return entries().execution_slot(data); }

void notify_waiters(std::uintptr_t wait_context_address) { entries().notify_waiters(wait_context_address); }

void isolate_within_arena(d1::delegate_base& body, std::intptr_t isolation) {
    entries().isolate_within_arena(body, isolation);
}

void initialize(d1::task_group_context& context) { entries().initialize_context(context); }

void destroy(d1::task_group_context& context) { entries().destroy_context(context); }

bool is_group_execution_cancelled(d1::task_group_context& context) {
    return entries().is_group_execution_cancelled(context);
}

void create(d1::global_control& control) { entries().create_control(control); }

void destroy(d1::global_control& control) { entries().destroy_control(control); }

int max_concurrency(const d1::task_arena_base* arena) { return entries().max_concurrency(arena); }

void throw_exception(d0::exception_id id) { entries().throw_exception(id); }

void assertion_failure(const char* location, int line, const char* expression, const char* comment) {
    entries().assertion_failure(location, line, expression, comment);
}

}  // namespace tbb::detail::r1
