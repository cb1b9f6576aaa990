// DebugCallback: what a debugger installs as the VM's debug callback. At each pause it sends
// the pause (position, locals, calls, snippet) on the event channel, waits without the
// interpreter lock for the controlling side's action and returns it to the VM.
#pragma once

#include <Python.h>

#include <memory>

#include "debug/channel.h"
#include "debug/debug_action.h"
#include "debug/python/debug_event.h"
#include "python/binding.h"

namespace morvel::debug {

struct DebugCallback {
    mutable Receiver<DebugAction> command_receiver;
    mutable Sender<DebugEvent> event_sender;
    std::shared_ptr<LockedSourceMap> callback_source_map;
};

const py::ClassSpec& python_class(py::Tag<DebugCallback>);

// A new callback object; empty with an exception set on failure.
py::Ref make_debug_callback(Receiver<DebugAction> commands, Sender<DebugEvent> events, std::string source,
                            std::string filename);

// The type's qualified name, ": " and str() of the exception set now, which is cleared.
std::string take_py_error_text();

}  // namespace morvel::debug
