// GlobalsProxy: a standalone host's globals map shown to Python as a dict-like object. Reads see
// the current globals, writes change them (writes from outside, which a pipeline's next run
// takes up: Globals::set_owned_from_outside); there is no deletion. Bound to the thread that made
// it. Python cannot construct one: the engine hands proxies out (pipeline, import loaders).
#pragma once

#include <Python.h>

#include <utility>

#include "host/globals.h"
#include "python/class_spec.h"
#include "python/errors.h"
#include "python/ref.h"

namespace morvel::hosts {

class GlobalsProxy {
public:
    explicit GlobalsProxy(GlobalsRef globals) : globals_(std::move(globals)) {}

    Globals& globals() const { return *globals_; }
    const GlobalsRef& shared() const { return globals_; }

private:
    GlobalsRef globals_;
};

// A new proxy over `globals`, bound to the calling thread; it keeps the map alive.
py::PyResult<py::Ref> make_globals_proxy(GlobalsRef globals);

// The map behind a proxy made on this thread: TypeError for any other object, the unsendable
// failure on another thread, "Already mutably borrowed" while the proxy is being written.
py::PyResult<GlobalsRef> globals_of_proxy(PyObject* object);

const py::ClassSpec& python_class(py::Tag<GlobalsProxy>);

}  // namespace morvel::hosts
