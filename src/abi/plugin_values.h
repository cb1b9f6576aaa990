// Everything of the plugin-side value code in one include, for the plugin host, the
// conversions and the plugins themselves.
#pragma once

#include "abi/boxed.h"
#include "abi/collections.h"
#include "abi/hash_key.h"
#include "abi/heap_values.h"
#include "abi/plugin_error.h"
#include "abi/plugin_library.h"
#include "abi/value.h"
#include "abi/value_ops.h"
