// The Python class Pipeline of morvel._zolt: the Pipeline bound to the thread that made it,
// every method holding the object exclusively for its whole call.
#pragma once

#include "engine/pipeline/pipeline.h"
#include "python/binding.h"

namespace morvel::engine {

const py::ClassSpec& python_class(py::Tag<Pipeline>);

}  // namespace morvel::engine
