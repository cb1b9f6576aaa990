// The Python class ModulePolicy of morvel._zolt: a policy built from arguments or read as a
// named profile of a policy file (each top-level table of the file is one profile).
#pragma once

#include "engine/policy/module_policy.h"
#include "python/class_spec.h"
#include "python/errors.h"

namespace morvel::engine::policy {

const py::ClassSpec& python_class(py::Tag<ModulePolicy>);

// A policy from a `[modules]`-style table as the TOML reader gives it (a dict; null counts as
// an empty one): "policy" (a str, else "allow"), "allow" and "deny" (the str items of lists).
// Wrong types fall back to those defaults; an invalid action raises ValueError
// "invalid default_action: '{}'".
py::PyResult<ModulePolicy> parse_module_policy(PyObject* table);

}  // namespace morvel::engine::policy
