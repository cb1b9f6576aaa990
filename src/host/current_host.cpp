/*
 * Keeps one globals handle per thread, returned by reference so callers can replace it.
 */
#include "host/current_host.h"

#include "base/thread_slot.h"

namespace morvel::hosts {

GlobalsRef& current_host_slot() { return ThreadSlot<GlobalsRef>::get(); }

}  // namespace morvel::hosts
