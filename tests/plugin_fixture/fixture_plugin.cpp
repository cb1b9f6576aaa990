// A small native plugin library for the host tests. Built once per descriptor variant (the
// FIXTURE_* definition picks it): the working module "fixture" and libraries that each break
// exactly one rule of the descriptor.
//
// The working module: attributes answer = 42, ratio = 0.5 and add = 0 (replaced by the
// function of that name); functions add, length, fail, fail_silent, quit, counter, drops and
// live; counter(start) returns a plugin object with the method bump(n) and the attribute value.
#include <cstring>
#include <map>

#include "abi/host/plugin_abi.h"
#include "abi/payloads.h"
#include "abi/value.h"

namespace {

using namespace morvel::abi;

std::map<uint64_t, int64_t> counters;  // handle -> current value
// Only goes up, so a dropped handle is not given out again and a later use of it is found to be
// stale.
uint64_t next_handle = 100;
int64_t drop_count = 0;

void succeed(PluginResult* out, Value v) { *out = PluginResult{v.bits, 0, 0, {0, 0, 0}, nullptr}; }
// Keeps the message pointer without copying the text; the callers pass string literals, which
// outlive the call, or null. The status must not be 0, which succeed() uses.
void fail_with(PluginResult* out, uint32_t status, const char* message) {
    *out = PluginResult{0, status, 0, {0, 0, 0}, message};
}
// Doubles are ruled out first, so the tag is read only from boxed words.
bool is_int(Value v) { return !is_double(v) && has_tag(v, Tag::Int); }

void call_function(PluginResult* out, const char* name, const uint64_t* args, uint64_t nargs) {
    // Has no bounds check, so nargs must be tested before each use; the conditions below do that
    // by stopping at the first test that decides.
    auto arg = [&](uint64_t i) { return Value{args[i]}; };
    // Ints and floats are not mixed: add(2, 3) gives 5, but add(2, 0.5) fits neither branch and
    // fails with status 2.
    if (std::strcmp(name, "add") == 0) {
        if (nargs == 2 && is_int(arg(0)) && is_int(arg(1))) {
            return succeed(out, vm_small_int(small_int_value(arg(0)) + small_int_value(arg(1))));
        }
        if (nargs == 2 && is_double(arg(0)) && is_double(arg(1))) {
            return succeed(out, vm_float(double_value(arg(0)) + double_value(arg(1))));
        }
        return fail_with(out, 2, "add takes two ints or two floats");
    }
    if (std::strcmp(name, "length") == 0) {
        if (nargs != 1 || is_double(arg(0)) || !has_tag(arg(0), Tag::Str)) {
            return fail_with(out, 2, "length takes one str");
        }
        return succeed(out, vm_small_int(static_cast<int64_t>(payload_of<StrPayload>(arg(0))->length)));
    }
    // The byte 0xff cannot occur in valid UTF-8, so the host gets a message that does not decode
    // cleanly. The space after it ends the hex escape.
    if (std::strcmp(name, "fail") == 0) return fail_with(out, 9, "fixture failure \xff here");
    if (std::strcmp(name, "fail_silent") == 0) return fail_with(out, 7, nullptr);
    // The first field is the bare number 3, not a value word; the special status sets this result
    // apart from an ordinary failure.
    if (std::strcmp(name, "quit") == 0) {
        *out = PluginResult{3, kPluginExitStatus, 0, {0, 0, 0}, "ignored"};
        return;
    }
    if (std::strcmp(name, "counter") == 0) {
        // Anything but a single int, even no argument at all, starts the counter at 0 instead of
        // failing.
        const int64_t start = nargs == 1 && is_int(arg(0)) ? small_int_value(arg(0)) : 0;
        // The first counter gets handle 100, the next 101. The flag in the result marks the first
        // field as a handle and not a value word.
        const uint64_t handle = next_handle++;
        counters[handle] = start;
        *out = PluginResult{handle, 0, kPluginResultHandleFlag, {0, 0, 0}, nullptr};
        return;
    }
    if (std::strcmp(name, "drops") == 0) return succeed(out, vm_small_int(drop_count));
    if (std::strcmp(name, "live") == 0) return succeed(out, vm_small_int(static_cast<int64_t>(counters.size())));
    fail_with(out, 1, "no such function");
}

void call_method(PluginResult* out, uint64_t handle, const char* name, const uint64_t* args, uint64_t nargs) {
    // Uses find(), because operator[] would create a counter for an unknown handle. After
    // counter(5), bump(3) stores and returns 8. A bump with wrong arguments ends in status 4, like
    // an unknown name.
    auto found = counters.find(handle);
    if (found == counters.end()) return fail_with(out, 3, "stale handle");
    if (std::strcmp(name, "bump") == 0 && nargs == 1 && is_int(Value{args[0]})) {
        found->second += small_int_value(Value{args[0]});
        return succeed(out, vm_small_int(found->second));
    }
    fail_with(out, 4, "no such method");
}

void get_attr(PluginResult* out, uint64_t handle, const char* name) {
    auto found = counters.find(handle);
    if (found == counters.end()) return fail_with(out, 3, "stale handle");
    if (std::strcmp(name, "value") == 0) return succeed(out, vm_small_int(found->second));
    fail_with(out, 5, "no such attribute");
}

// Only a handle that was still live is counted, so a second drop of it changes nothing. The bare
// variant does not refer to this function, hence maybe_unused.
[[maybe_unused]] void drop_object(uint64_t handle) {
    if (counters.erase(handle) == 1) ++drop_count;
}

#if defined(FIXTURE_MISNAMED)
constexpr const char* kModuleName = "other";
#elif defined(FIXTURE_BADMAGIC)
constexpr const char* kModuleName = "badmagic";
#elif defined(FIXTURE_BADABI)
constexpr const char* kModuleName = "badabi";
#elif defined(FIXTURE_BARE)
constexpr const char* kModuleName = "bare";
#elif defined(FIXTURE_NULLATTRS)
constexpr const char* kModuleName = "nullattrs";
#elif defined(FIXTURE_NULLFUNCS)
constexpr const char* kModuleName = "nullfuncs";
#else
constexpr const char* kModuleName = "fixture";
#endif

const PluginAttr attrs[] = {
    {"answer", vm_small_int(42).bits},
    {"add", vm_small_int(0).bits},
    {"ratio", vm_float(0.5).bits},
};
// Each name needs its branch in call_function(); a listed name without one would fail with status
// 1 when called.
const char* const functions[] = {"add", "length", "fail", "fail_silent", "quit", "counter", "drops", "live"};

#if defined(FIXTURE_BADMAGIC)
constexpr uint32_t kMagic = 0x12345678;
#else
constexpr uint32_t kMagic = kPluginMagic;
#endif
#if defined(FIXTURE_BADABI)
constexpr uint32_t kAbi = 1;
#else
constexpr uint32_t kAbi = kPluginAbiVersion;
#endif

constexpr uint32_t kAttrCount = sizeof(attrs) / sizeof(attrs[0]);
constexpr uint32_t kFunctionCount = sizeof(functions) / sizeof(functions[0]);

#if defined(FIXTURE_BARE)
// Nothing to offer: null tables with zero counts are allowed, and so is a missing drop callback.
const PluginDescriptor descriptor{kMagic, kAbi, kModuleName, "1.0", 0, nullptr, 0, nullptr,
                                  &call_function, &call_method, &get_attr, nullptr};
#elif defined(FIXTURE_NULLATTRS)
// The count stays 3 while the table is null, which is the one rule this variant breaks.
const PluginDescriptor descriptor{kMagic, kAbi, kModuleName, "1.0", kAttrCount, nullptr, kFunctionCount, functions,
                                  &call_function, &call_method, &get_attr, &drop_object};
#elif defined(FIXTURE_NULLFUNCS)
// Here the attributes are complete, and it is the function table that is null under a count of 8.
const PluginDescriptor descriptor{kMagic, kAbi, kModuleName, "1.0", kAttrCount, attrs, kFunctionCount, nullptr,
                                  &call_function, &call_method, &get_attr, &drop_object};
#else
const PluginDescriptor descriptor{kMagic, kAbi, kModuleName, "1.0", kAttrCount, attrs, kFunctionCount, functions,
                                  &call_function, &call_method, &get_attr, &drop_object};
#endif

}  // namespace

#if !defined(FIXTURE_NOSYM)
// C linkage keeps the name unmangled, so it can be looked up as written, and default visibility
// exports it even when the library is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) const morvel::abi::PluginDescriptor* morvel_plugin_init() {
#if defined(FIXTURE_NULLDESC)
    return nullptr;
#else
    // The descriptor has static storage, so the pointer stays valid while the library is loaded.
    return &descriptor;
#endif
}
#endif
