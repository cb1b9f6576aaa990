// KeywordCallAnswer: how the keyword names of a CallKw site last bound into a callee's
// parameters, so the next call of the same code places its words without reading a name. The
// code carries one per constant a CallKw's names tuple is loaded from; the tuple is that
// constant for the code's whole life, so the callee's serial (never shared by two code objects)
// and the count of positional arguments prove the answer. It is a cache, not part of the code's
// content.
#pragma once

#include <atomic>
#include <cstdint>

namespace morvel::compiler {

struct KeywordCallAnswer {
    // Keywords a site may have for its answer to be kept: one byte of `slots` each.
    static constexpr uint32_t kMostKeywords = 8;
    // Parameters a callee may have: one bit of `defaults` each.
    static constexpr uint64_t kMostParameters = 64;
    // `slots` of an answer that sends the call the general way (a name that is no parameter
    // past the positional ones, a repeated name, a parameter without default left out, ...).
    static constexpr uint64_t kDeclined = ~uint64_t{0};

    std::atomic<uint64_t> callee_serial{0};  // 0: no answer (serials start at 1)
    std::atomic<uint64_t> positional{0};
    // Byte j: the local keyword j binds.
    std::atomic<uint64_t> slots{0};
    // Bit s: parameter s, given neither positionally nor by keyword, takes its default.
    std::atomic<uint64_t> defaults{0};

    // Whether the answer is for code `serial` called with `given` positional arguments; its
    // slots and defaults are then read into the out-parameters.
    bool proved(uint64_t serial, uint64_t given, uint64_t& slots_out, uint64_t& defaults_out) const {
        if (callee_serial.load(std::memory_order_acquire) != serial ||
            positional.load(std::memory_order_relaxed) != given)
            return false;
        slots_out = slots.load(std::memory_order_relaxed);
        defaults_out = defaults.load(std::memory_order_relaxed);
        return true;
    }
    // The serial goes last, so a reader that sees it sees the rest (all runs hold the GIL).
    void remember(uint64_t serial, uint64_t given, uint64_t slots_now, uint64_t defaults_now) {
        callee_serial.store(0, std::memory_order_relaxed);
        positional.store(given, std::memory_order_relaxed);
        slots.store(slots_now, std::memory_order_relaxed);
        defaults.store(defaults_now, std::memory_order_relaxed);
        callee_serial.store(serial, std::memory_order_release);
    }
};

}  // namespace morvel::compiler
