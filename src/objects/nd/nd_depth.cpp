/*
 * Keeps one flag per thread, false at first; once set, it stays set until that same thread clears
 * it.
 */
#include "objects/nd/nd_depth.h"

namespace morvel::nd {

namespace {
thread_local bool t_nd_depth_exceeded = false;
}  // namespace

bool nd_depth_exceeded() noexcept { return t_nd_depth_exceeded; }
void set_nd_depth_exceeded() noexcept { t_nd_depth_exceeded = true; }
void clear_nd_depth_exceeded() noexcept { t_nd_depth_exceeded = false; }

}  // namespace morvel::nd
