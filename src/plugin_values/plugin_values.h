// Everything of the plugin-side value code in one include, for the plugin host, the
// conversions and the plugins themselves.
#pragma once

#include "plugin_values/boxed.h"
#include "plugin_values/collections.h"
#include "plugin_values/hash_key.h"
#include "plugin_values/heap_values.h"
#include "plugin_values/plugin_library.h"
#include "plugin_values/value.h"
#include "plugin_values/value_ops.h"
#include "plugin_values/vm_error.h"
