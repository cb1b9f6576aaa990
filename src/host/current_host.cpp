#include "host/current_host.h"

namespace morvel::hosts {

GlobalsRef& current_host_slot() {
    thread_local GlobalsRef slot;
    return slot;
}

}  // namespace morvel::hosts
