// The thread's current host: the globals of the standalone host whose program runs on this
// thread, for code that runs without a host in hand (a function called back from Python). Set
// for the length of a run by a scope guard, so every exit path puts the previous one back.
#pragma once

#include "host/globals.h"

#include <utility>

namespace morvel::hosts {

GlobalsRef& current_host_slot();

class [[nodiscard]] CurrentHostScope {
public:
    explicit CurrentHostScope(GlobalsRef globals) : saved_(std::exchange(current_host_slot(), std::move(globals))) {}
    ~CurrentHostScope() { current_host_slot() = std::move(saved_); }
    CurrentHostScope(const CurrentHostScope&) = delete;
    CurrentHostScope& operator=(const CurrentHostScope&) = delete;

private:
    GlobalsRef saved_;
};

}  // namespace morvel::hosts
