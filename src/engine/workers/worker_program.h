// The worker side of the native worker pool, run by `morvel worker`: framed requests on one
// stream, one framed reply each on another. A Task's function body is rebuilt from its code
// bytes and run on a Pipeline of the worker's own, with the captured variables as globals:
// with two parameters as an ND recursion from the seed, with one as an ND map over it.
//
// The requests come from another process: every frame is bounded and decoded with the
// decoders' checks, and a request that cannot be read is answered with Err.
#pragma once

#include "ir/worker_request.h"
#include "ir/worker_response.h"

namespace morvel::engine {

class Pipeline;

// The reply to one Task.
ir::WorkerResponse run_worker_task(Pipeline& pipeline, const ir::WorkerTask& task);

// The reply to one request body, or none for Shutdown.
std::optional<ir::WorkerResponse> answer_worker_request(Pipeline& pipeline, std::span<const uint8_t> body);

// Serves requests from `in_fd` until Shutdown or the end of the stream; gives the exit status.
// The caller holds the GIL.
int run_worker_loop(int in_fd, int out_fd);

}  // namespace morvel::engine
