// Key pairs for the dict and set tables.
#include "abi/key_table.h"

#include <random>

namespace morvel::abi {

// Seeded once per thread from the system's random source; each table then takes the next
// first key, so no two tables of a thread share a pair and making a table costs no system call.
morvel::hashing::SipKey next_table_key() {
    thread_local morvel::hashing::SipKey state = [] {
        std::random_device source;
        auto draw = [&] { return (uint64_t{source()} << 32) | source(); };
        return morvel::hashing::SipKey{draw(), draw()};
    }();
    morvel::hashing::SipKey key = state;
    ++state.k0;
    return key;
}

}  // namespace morvel::abi
