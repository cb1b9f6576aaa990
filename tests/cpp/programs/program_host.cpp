// The program tests' host: globals, the builtins the programs call, and Python for the rest.
#include "program_host.h"

#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/thread_context.h"
#include "values/value_ops.h"

#include <gtest/gtest.h>

namespace programs_test {

using morvel::values::Value;
using morvel::vm::VMError;

namespace {

// print joins str() of its arguments with spaces into one captured line; exit raises
// SystemExit as the interpreter's own exit() does, without depending on the site module; the
// spread helpers walk (is-spread, value) entries, (is-spread, key, value) for dicts.
constexpr const char* kHelpers = R"(
def make_print(lines):
    def print(*args):
        lines.append(" ".join(str(a) for a in args))
    return print

def exit(code=0):
    raise SystemExit(code)

def __morvel_spread_list(entries):
    items = []
    for entry in entries:
        if entry[0]:
            items.extend(entry[1])
        else:
            items.append(entry[1])
    return items

def __morvel_spread_tuple(entries):
    return tuple(__morvel_spread_list(entries))

def __morvel_spread_set(entries):
    items = set()
    for entry in entries:
        if entry[0]:
            items.update(entry[1])
        else:
            items.add(entry[1])
    return items

def __morvel_spread_dict(entries):
    items = {}
    for entry in entries:
        if entry[0]:
            items.update(entry[1])
        else:
            items[entry[1]] = entry[2]
    return items
)";

// The collection literals with spreads call these; the engine's hosts install them with their
// prelude, and this host installs the same behaviour from the helpers above.
constexpr const char* kSpreadHelpers[] = {"__morvel_spread_list", "__morvel_spread_tuple", "__morvel_spread_set",
                                          "__morvel_spread_dict"};

// These come straight from the interpreter's builtins and are bound after the helpers. Adding
// print or exit here would replace the host's own versions, and printed lines would no longer be
// captured.
constexpr const char* kBuiltins[] = {"len",   "str", "range", "list", "dict",       "int",
                                     "float", "abs", "min",   "max",  "ValueError", "KeyError"};

// Struct words are counted in the registry of the running VM; every other word by itself.
void retain(Value v) {
    // A struct word is passed over when the thread's context holds no registry, since there is
    // nothing to count it in; drop makes the same choice, so the two stay paired.
    if (!v.is_struct()) {
        EXPECT_TRUE(morvel::values::value_clone(v).ok());
    } else if (auto* registry = morvel::values::vm_thread_context().structs) {
        EXPECT_TRUE(morvel::vm::vm_value_retain(*registry, v).ok());
    }
}

void drop(Value v) {
    if (!v.is_struct()) {
        (void)morvel::values::value_drop(v);
    } else if (auto* registry = morvel::values::vm_thread_context().structs) {
        morvel::vm::vm_value_discard(*registry, v);
    }
}

// The host's globals as the outermost scope of a closure chain.
class HostGlobalsScope : public morvel::vm::ClosureScope {
public:
    // The scope keeps a reference to the host, not a copy of its globals, so it sees later stores
    // and must not outlive the host.
    explicit HostGlobalsScope(ProgramHost& host) : host_(host) {}

    // A nil entry counts as absent here. The word is handed out without a retain: the globals
    // table still holds its count, so a caller that keeps it needs a count of its own.
    std::optional<Value> find_own(std::string_view name) override {
        const Value* found = host_.globals().find(name);
        if (found == nullptr || found->is_nil()) return std::nullopt;
        return *found;
    }
    std::optional<Value> find(std::string_view name) override { return find_own(name); }
    morvel::Result<void, VMError> resolve(std::string_view name, Value value) override {
        // An unknown name is left alone and reported as success; resolve never creates a global. A
        // name whose entry is nil does pass this test, although find_own reports it as missing.
        if (!host_.has_global(name)) return {};
        return host_.set_global(name, value);
    }
    morvel::Result<void, VMError> to_dict(PyObject*) override { return {}; }

private:
    ProgramHost& host_;
};

}  // namespace

ProgramHost::ProgramHost() {
    morvel::py::Ref scope = morvel::py::Ref::steal(PyDict_New());
    // The helpers keep this dict as their globals, and through its __builtins__ they reach str,
    // set, tuple and SystemExit.
    PyDict_SetItemString(scope.get(), "__builtins__", PyEval_GetBuiltins());
    morvel::py::Ref ran = morvel::py::Ref::steal(PyRun_String(kHelpers, Py_file_input, scope.get(), scope.get()));
    if (!ran) {
        PyErr_Print();
        ADD_FAILURE() << "the host's Python helpers did not load";
        // Leaving here keeps printed_ null, which output() has to allow for.
        return;
    }
    // The print made below closes over this very list, so the list must exist first and must not
    // be swapped for another later, or output() would read one that nothing writes to.
    printed_ = morvel::py::Ref::steal(PyList_New(0));
    morvel::py::Ref print = morvel::py::Ref::steal(
        PyObject_CallFunctionObjArgs(PyDict_GetItemString(scope.get(), "make_print"), printed_.get(), nullptr));
    EXPECT_TRUE(print && bind_python("print", print.get()));
    EXPECT_TRUE(bind_python("exit", PyDict_GetItemString(scope.get(), "exit")));
    for (const char* name : kSpreadHelpers) EXPECT_TRUE(bind_python(name, PyDict_GetItemString(scope.get(), name))) << name;
    for (const char* name : kBuiltins) {
        EXPECT_TRUE(bind_python(name, PyDict_GetItemString(PyEval_GetBuiltins(), name))) << name;
    }
}

ProgramHost::~ProgramHost() {
    // Each entry owns one count of its word, given back here.
    for (const auto& entry : globals_.entries()) drop(entry.value);
}

bool ProgramHost::bind_python(const std::string& name, PyObject* object) {
    // Null is accepted so that callers can pass a dict lookup directly: a missing name turns into
    // a false answer and a failed expectation.
    if (object == nullptr) return false;
    auto word = morvel::vm::value_from_python(object);
    if (!word) return false;
    // The converted word goes in without a retain, because replace takes over the count it came
    // with.
    replace(name, *word);
    return true;
}

std::vector<std::string> ProgramHost::output() const {
    std::vector<std::string> lines;
    if (!printed_) return lines;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(printed_.get()); ++i) {
        lines.push_back(morvel::vm::python_str_or_empty(PyList_GET_ITEM(printed_.get(), i)));
    }
    return lines;
}

// Takes over the caller's count of the new word and gives back the old word's. Callers that only
// borrow a word must retain it first, as set_global does.
void ProgramHost::replace(std::string_view name, Value owned) {
    if (Value* found = globals_.find(name)) {
        drop(*found);
        *found = owned;
    } else {
        globals_.append(name, owned);
    }
}

morvel::Result<std::optional<Value>, VMError> ProgramHost::get_global(std::string_view name) {
    // The hook runs before the lookup, so a change it makes to the globals is already seen by this
    // call.
    if (lookup_hook) lookup_hook(name);
    if (const Value* found = globals_.find(name)) return std::optional<Value>(*found);
    return std::optional<Value>();
}

morvel::Result<void, VMError> ProgramHost::set_global(std::string_view name, Value value) {
    // Retaining before replacing matters when a global is stored to itself: the count goes up by
    // one and then down by one, whereas dropping first could free the word about to be stored.
    retain(value);
    replace(name, value);
    return {};
}

morvel::Result<void, VMError> ProgramHost::delete_global(std::string_view name) {
    // The removed entry's count passes to this function, which must drop it; a name that is not
    // there gives a name error.
    if (auto removed = globals_.remove(name)) {
        drop(*removed);
        return {};
    }
    return morvel::err(VMError::name_error(std::string(name)));
}

morvel::Result<PyObject*, VMError> ProgramHost::get_iter(PyObject* iterable) {
    // PyObject_GetIter returns a new reference, and it is passed on as a raw pointer, so the
    // caller has to release it.
    PyObject* iterator = PyObject_GetIter(iterable);
    if (iterator == nullptr) return morvel::err(morvel::vm::take_python_error());
    return iterator;
}

bool ProgramHost::has_global(std::string_view name) { return globals_.contains(name); }

morvel::vm::ClosureRef ProgramHost::globals_ref(const morvel::vm::ClosureRef& frame_closure) {
    // A frame that already has a closure keeps it unchanged; otherwise each call makes a new scope
    // over this same host.
    if (frame_closure) return frame_closure;
    return std::make_shared<HostGlobalsScope>(*this);
}

morvel::Result<void, VMError> ProgramHost::update_globals(PyObject* dict) {
    for (const auto& entry : globals_.entries()) {
        auto object = morvel::vm::value_to_python(entry.value);
        if (!object) return morvel::err(std::move(object).error());
        // The dict takes its own reference, so the converted object can be released at the end of
        // the round. A failure stops the walk, and the entries written before it stay in the dict.
        if (PyDict_SetItemString(dict, entry.name.c_str(), object->get()) < 0) {
            return morvel::err(morvel::vm::take_python_error());
        }
    }
    return {};
}

}  // namespace programs_test
