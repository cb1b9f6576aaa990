// The entry points of GMP that the engine calls, loaded on first use. Linking libgmp would load
// it into every process at start-up (about 120 KB resident, and its relocations), while only a
// program whose integers outgrow a word calls into it. Each entry here resolves the library's
// own function once and calls it. A new use of GMP that needs another entry point fails to link
// until it is added here. gmp.h is not included: its inline definitions of some of these entry
// points would clash with the ones below, so they are declared with the types gmp.h gives them.
#include <cstddef>

#include "base/loaded_library.h"

namespace {

// The runtime library's ABI name.
constexpr const char* kLibrary = "libgmp.so.10";

// As gmp.h has them on this target: mpz_ptr and mpz_srcptr point to __mpz_struct, whose layout
// only the library reads; mp_bitcnt_t is an unsigned long.
struct Mpz;
using mpz_ptr = Mpz*;
using mpz_srcptr = const Mpz*;
using mp_bitcnt_t = unsigned long;
using AllocateFunction = void* (*)(std::size_t);
using ReallocateFunction = void* (*)(void*, std::size_t, std::size_t);
using FreeFunction = void (*)(void*, std::size_t);

// One list of the entry points, read twice: into the table of the library's functions and into
// the forwarding definitions.
#define MORVEL_GMP_ENTRIES(X)                                                                         \
    X(void, __gmp_get_memory_functions, (AllocateFunction * a, ReallocateFunction * r, FreeFunction * f), \
      (a, r, f))                                                                                      \
    X(void, __gmpz_add, (mpz_ptr r, mpz_srcptr a, mpz_srcptr b), (r, a, b))                           \
    X(void, __gmpz_add_ui, (mpz_ptr r, mpz_srcptr a, unsigned long b), (r, a, b))                     \
    X(void, __gmpz_and, (mpz_ptr r, mpz_srcptr a, mpz_srcptr b), (r, a, b))                           \
    X(void, __gmpz_clear, (mpz_ptr r), (r))                                                           \
    X(int, __gmpz_cmp, (mpz_srcptr a, mpz_srcptr b), (a, b))                                          \
    X(int, __gmpz_cmp_si, (mpz_srcptr a, long b), (a, b))                                             \
    X(void, __gmpz_com, (mpz_ptr r, mpz_srcptr a), (r, a))                                            \
    X(void*, __gmpz_export,                                                                           \
      (void* to, std::size_t* count, int order, std::size_t size, int endian, std::size_t nails, mpz_srcptr a), \
      (to, count, order, size, endian, nails, a))                                                     \
    X(void, __gmpz_fdiv_q, (mpz_ptr q, mpz_srcptr n, mpz_srcptr d), (q, n, d))                        \
    X(void, __gmpz_fdiv_q_2exp, (mpz_ptr q, mpz_srcptr n, mp_bitcnt_t bits), (q, n, bits))            \
    X(void, __gmpz_fdiv_r, (mpz_ptr r, mpz_srcptr n, mpz_srcptr d), (r, n, d))                        \
    X(int, __gmpz_fits_slong_p, (mpz_srcptr a), (a))                                                  \
    X(double, __gmpz_get_d, (mpz_srcptr a), (a))                                                      \
    X(long, __gmpz_get_si, (mpz_srcptr a), (a))                                                       \
    X(char*, __gmpz_get_str, (char* text, int base, mpz_srcptr a), (text, base, a))                   \
    X(void, __gmpz_init, (mpz_ptr r), (r))                                                            \
    X(void, __gmpz_init2, (mpz_ptr r, mp_bitcnt_t bits), (r, bits))                                   \
    X(void, __gmpz_init_set, (mpz_ptr r, mpz_srcptr a), (r, a))                                       \
    X(void, __gmpz_init_set_si, (mpz_ptr r, long a), (r, a))                                          \
    X(int, __gmpz_init_set_str, (mpz_ptr r, const char* text, int base), (r, text, base))             \
    X(void, __gmpz_ior, (mpz_ptr r, mpz_srcptr a, mpz_srcptr b), (r, a, b))                           \
    X(void, __gmpz_mul, (mpz_ptr r, mpz_srcptr a, mpz_srcptr b), (r, a, b))                           \
    X(void, __gmpz_mul_2exp, (mpz_ptr r, mpz_srcptr a, mp_bitcnt_t bits), (r, a, bits))               \
    X(void, __gmpz_pow_ui, (mpz_ptr r, mpz_srcptr a, unsigned long power), (r, a, power))             \
    X(mp_bitcnt_t, __gmpz_scan1, (mpz_srcptr a, mp_bitcnt_t from), (a, from))                         \
    X(void, __gmpz_set, (mpz_ptr r, mpz_srcptr a), (r, a))                                            \
    X(void, __gmpz_set_si, (mpz_ptr r, long a), (r, a))                                               \
    X(int, __gmpz_set_str, (mpz_ptr r, const char* text, int base), (r, text, base))                  \
    X(void, __gmpz_set_ui, (mpz_ptr r, unsigned long a), (r, a))                                      \
    X(void, __gmpz_setbit, (mpz_ptr r, mp_bitcnt_t bit), (r, bit))                                    \
    X(std::size_t, __gmpz_sizeinbase, (mpz_srcptr a, int base), (a, base))                            \
    X(void, __gmpz_sub, (mpz_ptr r, mpz_srcptr a, mpz_srcptr b), (r, a, b))                           \
    X(void, __gmpz_sub_ui, (mpz_ptr r, mpz_srcptr a, unsigned long b), (r, a, b))                     \
    X(void, __gmpz_swap, (mpz_ptr a, mpz_ptr b), (a, b))                                              \
    X(void, __gmpz_tdiv_q_2exp, (mpz_ptr q, mpz_srcptr n, mp_bitcnt_t bits), (q, n, bits))            \
    X(void, __gmpz_tdiv_qr, (mpz_ptr q, mpz_ptr r, mpz_srcptr n, mpz_srcptr d), (q, r, n, d))         \
    X(void, __gmpz_tdiv_r_2exp, (mpz_ptr r, mpz_srcptr n, mp_bitcnt_t bits), (r, n, bits))            \
    X(void, __gmpz_xor, (mpz_ptr r, mpz_srcptr a, mpz_srcptr b), (r, a, b))

struct Entries {
#define MORVEL_GMP_SLOT(result, name, parameters, arguments) result(*name) parameters;
    MORVEL_GMP_ENTRIES(MORVEL_GMP_SLOT)
#undef MORVEL_GMP_SLOT
};

// Every entry point, resolved together the first time any is needed (thread-safe: a function's
// static is initialised once). The library stays loaded until the process ends.
Entries load_entries() {
    void* library = morvel::load_library_or_abort(kLibrary);
    Entries e{};
#define MORVEL_GMP_BIND(result, name, parameters, arguments) morvel::bind_entry(e.name, library, kLibrary, #name);
    MORVEL_GMP_ENTRIES(MORVEL_GMP_BIND)
#undef MORVEL_GMP_BIND
    return e;
}

const Entries& entries() {
    static const Entries loaded = load_entries();
    return loaded;
}

}  // namespace

extern "C" {
#define MORVEL_GMP_FORWARD(result, name, parameters, arguments) \
    result name parameters { return entries().name arguments; }
MORVEL_GMP_ENTRIES(MORVEL_GMP_FORWARD)
#undef MORVEL_GMP_FORWARD
}
