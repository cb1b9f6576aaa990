// The Python class ModulePolicy of morvel._zolt: a policy built from arguments or read as a
// named profile of a policy file (each top-level table of the file is one profile).
#pragma once

#include "engine/policy/module_policy.h"
#include "python/class_spec.h"

namespace morvel::engine::policy {

const py::ClassSpec& python_class(py::Tag<ModulePolicy>);

}  // namespace morvel::engine::policy
