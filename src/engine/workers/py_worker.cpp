// run_worker and the installed frozen-value conversions.
#include "engine/workers/py_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include "engine/freeze/frozen_python.h"
#include "engine/freeze/frozen_words.h"
#include "engine/workers/worker_program.h"
#include "host/frozen_forms.h"
#include "ir/frozen_binary.h"
#include "python/binding.h"

namespace morvel::engine {

namespace {

// A value without a frozen form gives false and leaves out as it was.
bool word_into(values::Value word, ir::ByteBuffer& out) {
    std::optional<ir::FrozenValue> frozen = value_to_frozen(word);
    if (!frozen) return false;
    ir::encode_frozen(*frozen, out);
    return true;
}

// The caller learns of a failure from the result alone, so the Python exception is cleared and not
// left pending.
bool object_into(PyObject* object, ir::ByteBuffer& out) {
    if (freeze_python_into(object, out)) return true;
    PyErr_Clear();
    return false;
}

py::PyResult<py::Ref> to_object(const ir::FrozenValue& value) { return frozen_to_python(value); }

// The protocol keeps the process's standard input and output to itself: what the functions
// print goes to standard error, and nothing they read can eat a request.
PyObject* run_worker() {
    // The protocol's streams are duplicated before descriptors 0 and 1 are pointed elsewhere; in
    // the other order the connection would be lost. Close-on-exec keeps programs started by a task
    // from inheriting the copies.
    const int requests = ::dup(0);
    const int replies = ::dup(1);
    if (requests < 0 || replies < 0) return PyErr_SetFromErrno(PyExc_OSError);
    ::fcntl(requests, F_SETFD, FD_CLOEXEC);
    ::fcntl(replies, F_SETFD, FD_CLOEXEC);
    ::dup2(2, 1);
    if (const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC); nothing >= 0) {
        ::dup2(nothing, 0);
        ::close(nothing);
    }
    const int status = run_worker_loop(requests, replies);
    ::close(requests);
    ::close(replies);
    // An interrupted loop leaves its exception set, and that goes to Python in place of the
    // status.
    if (PyErr_Occurred()) return nullptr;
    return PyLong_FromLong(status);
}

}  // namespace

int register_worker_items(PyObject* module) {
    // The conversions are installed as soon as the module is set up, whether or not run_worker is
    // ever called.
    hosts::install_frozen_forms(hosts::FrozenForms{&word_into, &object_into, &to_object});
    static constexpr py::Function functions[] = {
        py::function<&run_worker>(
            "run_worker",
            "run_worker()\n--\n\nServe the native worker pool's requests on standard input and output until "
            "Shutdown; gives the exit status."),
    };
    return py::module_add_functions(module, functions);
}

}  // namespace morvel::engine
