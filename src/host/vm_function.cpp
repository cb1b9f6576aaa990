#include "host/vm_function.h"

#include "bytecode/nested_code.h"
#include "exec/vm/nested_run.h"
#include "exec/tree/closure_scope_conversion.h"
#include "exec/vm/run_loop.h"
#include "exec/vm/vm.h"
#include "host/builtins.h"
#include "host/callback_machines.h"
#include "host/closure_scope_python.h"
#include "host/current_host.h"
#include "host/vm_function_module_names.h"
#include "exec/tree/closure_scope.h"
#include "python/errors.h"
#include "runtime/function_table.h"
#include "runtime/native_closure_scope.h"
#include "runtime/python_values.h"
#include "runtime/script_error_crossing.h"
#include "runtime/value_counts.h"
#include "values/object_table.h"
#include "values/thread_context.h"
#include "values/value_ops.h"

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace morvel::hosts {

FunctionHold::FunctionHold(values::FunctionTable& table, values::Value word)
    : table_(table.weak_from_this()), word_(word) {
    values::function_retain(table, word);
}

FunctionHold& FunctionHold::operator=(FunctionHold&& other) noexcept {
    if (this != &other) {
        release();
        table_ = std::move(other.table_);
        word_ = std::exchange(other.word_, values::Value::nil());
    }
    return *this;
}

void FunctionHold::release() {
    if (!word_.is_function()) return;
    const values::Value word = std::exchange(word_, values::Value::nil());
    if (std::shared_ptr<values::FunctionTable> table = table_.lock()) values::function_release(*table, word);
}

namespace {

// The code a Python code object holds, or empty.
compiler::CodeRef code_of(PyObject* object) {
    auto word = vm::value_from_python(object);
    if (!word) return {};
    compiler::CodeRef code = compiler::nested_code_of(*word);
    (void)values::value_drop(*word);
    return code;
}

// The closure record of a ClosureScope given to the constructor. Its words are plain values and
// object handles only: a function or struct word would name an entry of whatever tables this
// thread has now, not of the tables a later call runs with.
py::PyResult<vm::ClosureRef> closure_from_scope(PyObject* scope) {
    values::VmThreadContext bare = values::vm_thread_context();
    bare.functions = nullptr;
    bare.structs = nullptr;
    values::VmContextScope tables(bare);
    MORVEL_TRY_ASSIGN(std::shared_ptr<vm::NativeClosureScope> native,
                      scope::py_scope_to_native(scope, std::make_shared<values::StructRegistry>()));
    return vm::ClosureRef(std::move(native));
}

py::PyResult<std::unique_ptr<VMHost>> host_for_call(const VMFunction& function,
                                                    const std::shared_ptr<values::StructRegistry>& registry) {
    // The slot stays as it is: whoever set it restores it, and every callback of the same run
    // sees the same globals.
    GlobalsRef shared = current_host_slot();
    if (shared) return host_with_globals(std::move(shared));
    if (function.context) {
        auto globals = std::make_shared<Globals>(registry);
        py::Ref given = py::Ref::steal(PyObject_GetAttrString(function.context.get(), "globals"));
        if (!given) return py::error_already_set();
        if (PyDict_Check(given.get())) {
            PyObject* key;
            PyObject* value;
            Py_ssize_t position = 0;
            while (PyDict_Next(given.get(), &position, &key, &value)) {
                const char* name = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
                if (name == nullptr) {
                    PyErr_Clear();
                    continue;
                }
                auto word = vm::value_from_python(value);
                if (word) (void)globals->set_owned(name, *word);
            }
        }
        return host_with_globals(std::move(globals));
    }
    auto full = host_register_builtins(registry);
    if (!full) return py::raise(PyExc_RuntimeError, full.error().display());
    return std::move(*full);
}

// A Python call's arguments as given: `count` positional objects, then one value per name of
// `names` (a vectorcall), or the entries of `dict` (a call with a tuple and a dict).
struct PythonArguments {
    PyObject* const* items = nullptr;
    Py_ssize_t count = 0;
    PyObject* names = nullptr;
    PyObject* dict = nullptr;
};

// The words of a Python call's arguments, owned until handed to the run: each given back if the
// run never takes it. A few positional words live in the object itself, so a call of a key
// function allocates nothing for them.
class CallArguments {
public:
    explicit CallArguments(values::StructRegistry& registry) : registry_(registry) {}
    ~CallArguments() {
        for (values::Value word : positional()) vm::vm_value_discard(registry_, word);
        for (const vm::KeywordArgument& keyword : keywords_) vm::vm_value_discard(registry_, keyword.value);
    }
    CallArguments(const CallArguments&) = delete;
    CallArguments& operator=(const CallArguments&) = delete;

    // Converts the positional objects and the keyword values in order; the keyword names are
    // views into the caller's name objects, which outlive the call. The first failure is its
    // display text.
    Result<void, std::string> convert(const PythonArguments& given) {
        const Py_ssize_t count = given.count;
        if (static_cast<size_t>(count) > kInline) spilled_.reserve(static_cast<size_t>(count));
        for (Py_ssize_t i = 0; i < count; ++i) {
            auto word = vm::value_from_python(given.items[i]);
            if (!word) return err(vm::vm_error_display(word.error()));
            if (static_cast<size_t>(count) > kInline) spilled_.push_back(*word);
            else inline_[count_++] = *word;
        }
        if (given.names != nullptr) {
            const Py_ssize_t named = PyTuple_GET_SIZE(given.names);
            for (Py_ssize_t i = 0; i < named; ++i) {
                MORVEL_TRY(add_keyword(PyTuple_GET_ITEM(given.names, i), given.items[count + i]));
            }
        }
        if (given.dict == nullptr) return {};
        PyObject* key;
        PyObject* value;
        Py_ssize_t position = 0;
        while (PyDict_Next(given.dict, &position, &key, &value)) MORVEL_TRY(add_keyword(key, value));
        return {};
    }

    // The run takes every word, whatever its outcome. A word of the machine's own function
    // table called with positional arguments runs above a base frame like a key on the running
    // VM; the rest binds through vm_run_code.
    Result<values::Value, vm::VMError> run(vm::VM& machine, const VMFunction& function, vm::Host& host,
                                           bool word_in_table) {
        std::span<const values::Value> words = positional();
        std::vector<vm::KeywordArgument> keywords = std::move(keywords_);
        keywords_.clear();
        count_ = 0;
        std::vector<values::Value> spilled = std::move(spilled_);
        spilled_.clear();
        if (word_in_table && keywords.empty() && machine.frames.empty() && vm::NestedRuns::possible(machine))
            return vm::NestedRuns::run_on_idle(machine, host, function.entry.word(), words);
        return vm::vm_run_code(machine, function.code, words, host, function.closure, keywords);
    }

private:
    Result<void, std::string> add_keyword(PyObject* key, PyObject* value) {
        Py_ssize_t length = 0;
        const char* name = PyUnicode_AsUTF8AndSize(key, &length);
        if (name == nullptr) return err(py::take_error_text());
        auto word = vm::value_from_python(value);
        if (!word) return err(vm::vm_error_display(word.error()));
        keywords_.push_back(vm::KeywordArgument{std::string_view(name, static_cast<size_t>(length)), *word});
        return {};
    }

    static constexpr size_t kInline = 6;
    std::span<const values::Value> positional() const {
        if (!spilled_.empty()) return spilled_;
        return std::span<const values::Value>(inline_.data(), count_);
    }

    values::StructRegistry& registry_;
    std::array<values::Value, kInline> inline_{};
    size_t count_ = 0;
    std::vector<values::Value> spilled_;
    std::vector<vm::KeywordArgument> keywords_;
};

// Runs the call on `machine` with `host`, the tables already chosen: arguments in, the result
// out as a Python object, or the failure.
py::Ref run_call(vm::VM& machine, vm::Host& host, const VMFunction& function, const PythonArguments& args,
                 bool word_in_table, std::optional<vm::VMError>& failure, bool& set_up_failed) {
    // Arguments resolve function and struct words against the tables the call runs with.
    values::VmContextScope tables(machine.thread_tables());
    CallArguments arguments(machine.structs());
    if (auto converted = arguments.convert(args); !converted) {
        py::raise(PyExc_RuntimeError, converted.error());
        set_up_failed = true;
        return py::Ref();
    }
    auto ran = arguments.run(machine, function, host, word_in_table);
    if (!ran) {
        failure = std::move(ran).error();
        return py::Ref();
    }
    auto object = vm::value_to_python(*ran);
    vm::vm_value_discard(machine.structs(), *ran);
    if (!object) {
        failure = std::move(object).error();
        return py::Ref();
    }
    return std::move(*object);
}

py::PyResult<py::Ref> finish_call(const values::VmThreadContext& outer, py::Ref result,
                                  const std::optional<vm::VMError>& failure, bool set_up_failed);

// Whether two references share one owner (the same table), without touching either's count.
template <class A, class B>
bool same_owner(const A& a, const B& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

py::PyResult<py::Ref> call_with(const VMFunction& function, const PythonArguments& args) {
    const values::VmThreadContext outer = values::vm_thread_context();
    py::Ref result;
    std::optional<vm::VMError> failure;
    bool set_up_failed = false;
    vm::VM* caller = vm::running_vm();
    // The common callback: a function of the running program's own table, its registry the
    // thread's. The caller holds every table for its run, so they are handed over as they are
    // (what the general choice below comes to, without a count taken on any of them).
    if (caller != nullptr && !function.context && function.entry.held() && outer.structs != nullptr &&
        outer.structs == caller->struct_registry.get() && same_owner(function.entry.table(), caller->function_table)) {
        if (const GlobalsRef& shared = current_host_slot()) {
            {
                CallbackLease lease(*caller, caller->function_table, caller->struct_registry, caller->trait_table,
                                    shared);
                result = run_call(lease.vm(), lease.host(), function, args, true, failure, set_up_failed);
            }
            return finish_call(outer, std::move(result), failure, set_up_failed);
        }
    }
    // The function's code names other functions by their index in its own table: it runs
    // against that table while it lives (the caller's, for a callback of the running program).
    std::shared_ptr<values::FunctionTable> functions = function.entry.table().lock();
    // The word names the function only in the table its count was taken in.
    const bool word_in_table = functions != nullptr && function.entry.held();
    if (!functions) {
        if (values::FunctionTable* current = values::current_function_table()) functions = current->weak_from_this().lock();
    }
    std::shared_ptr<values::StructRegistry> registry;
    if (outer.structs != nullptr) registry = outer.structs->weak_from_this().lock();
    GlobalsRef shared = current_host_slot();
    if (shared && functions && registry && !function.context && caller != nullptr &&
        caller->struct_registry == registry) {
        // A callback of the running program: a kept machine of this thread, handed the caller's
        // tables and globals for the call.
        CallbackLease lease(*caller, functions, registry, caller->trait_table, shared);
        result = run_call(lease.vm(), lease.host(), function, args, word_in_table, failure, set_up_failed);
    } else {
        vm::VM nested;
        nested.outer_frame_mirrors_names = false;
        if (functions) nested.use_function_table(std::move(functions));
        if (registry) nested.struct_registry = std::move(registry);
        // Structs defined in the callback find the caller's traits, and traits it defines stay.
        if (caller != nullptr && caller->struct_registry == nested.struct_registry)
            nested.trait_table = caller->trait_table;
        auto host = host_for_call(function, nested.struct_registry);
        if (!host.ok()) {
            // A failed set-up is reported as a RuntimeError with the failure's text.
            if (PyErr_Occurred() != nullptr && !PyErr_ExceptionMatches(PyExc_RuntimeError)) {
                return py::raise(PyExc_RuntimeError, py::take_error_text());
            }
            return py::error_already_set();
        }
        if (function.context) host.value()->set_context(function.context.clone());
        result = run_call(nested, *host.value(), function, args, word_in_table, failure, set_up_failed);
        host.value().reset();
    }
    return finish_call(outer, std::move(result), failure, set_up_failed);
}

// The end of every call_with road: the caller's tables back on the thread, the result or the
// failure as Python sees it.
py::PyResult<py::Ref> finish_call(const values::VmThreadContext& outer, py::Ref result,
                                  const std::optional<vm::VMError>& failure, bool set_up_failed) {
    // The nested VM forgot the tables it shared on its way out; the caller's come back.
    values::vm_context_restore(outer);
    if (set_up_failed) return py::error_already_set();
    if (!result && failure && failure->kind() == vm::VMErrorKind::Interrupted) {
        // Ctrl-C goes on through the Python caller as KeyboardInterrupt, and back into a
        // running program as its interrupt.
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        return py::error_already_set();
    }
    if (!result) {
        py::raise(PyExc_RuntimeError, failure ? vm::vm_error_display(*failure) : std::string());
        // A caller that is a program gets the error back as itself (a module function's kind).
        if (failure) {
            const vm::ErrorOriginRef& origin = failure->origin();
            vm::attach_script_error(*failure, origin ? std::span<const vm::ReportLocation>(origin->elsewhere)
                                                     : std::span<const vm::ReportLocation>());
        }
        return py::error_already_set();
    }
    return result;
}

py::PyResult<py::Ref> vm_function_call(const VMFunction& function, py::VarArgs args, py::VarKwargs kwargs) {
    PythonArguments given;
    if (args.tuple != nullptr) {
        given.items = &PyTuple_GET_ITEM(args.tuple, 0);
        given.count = PyTuple_GET_SIZE(args.tuple);
    }
    given.dict = kwargs.dict;
    return call_with(function, given);
}

std::string vm_function_repr(const VMFunction& function) { return "<VMFunction " + function.name + ">"; }
std::string vm_function_get_name(const VMFunction& function) { return function.name; }
py::Ref vm_function_get_vm_code(const VMFunction& function) { return function.code_object.clone(); }
// Runs `convert` with the function's own table as this thread's: the function words of its
// closure name entries of that table, whatever program this thread runs now (pickling runs on
// the process pool's own thread, which runs none).
template <class Convert>
py::PyResult<py::Ref> with_own_table(const VMFunction& function, Convert convert) {
    std::shared_ptr<values::FunctionTable> own = function.entry.table().lock();
    values::VmThreadContext tables = values::vm_thread_context();
    // One made without an entry (a method, or by the constructor) keeps the thread's table.
    if (function.entry.held()) tables.functions = own.get();
    values::VmContextScope installed(tables);
    return convert(function.closure);
}

py::PyResult<py::Ref> get_closure_scope(const VMFunction& function) {
    if (function.py_closure) return function.py_closure.clone();
    return with_own_table(function, &vm_closure_to_py);
}

// The names a pickle carries beyond the closure: True when the function reads no module names
// (the form of a function that needs none), else {"module_names": {name: value},
// "module_functions": {name: (code, closure scope)}}.
py::PyResult<py::Ref> module_state(const VMFunction& function, const Globals* globals) {
    if (globals == nullptr) return py::Ref::borrow(Py_True);
    ModuleNames names;
    auto read = with_own_table(function, [&](const vm::ClosureRef&) -> py::PyResult<py::Ref> {
        MORVEL_TRY_ASSIGN(names, module_names_read(function, *globals));
        return py::Ref::none();
    });
    if (!read.ok()) return py::error_already_set();
    if (names.empty()) return py::Ref::borrow(Py_True);
    py::Ref state = py::Ref::steal(PyDict_New());
    if (!state || PyDict_SetItemString(state.get(), "module_names", names.values.get()) < 0 ||
        PyDict_SetItemString(state.get(), "module_functions", names.functions.get()) < 0)
        return py::error_already_set();
    return state;
}

// The closure scope a pickle carries; one that binds module names needs a record to bind them
// in, so it is an empty one rather than None.
py::PyResult<py::Ref> pickled_scope(const VMFunction& function, bool binds_names) {
    py::Ref scope;
    if (function.py_closure) {
        scope = function.py_closure.clone();
    } else {
        MORVEL_TRY_ASSIGN(scope, with_own_table(function, &vm_closure_to_portable_py));
    }
    if (scope.get() != Py_None || !binds_names) return scope;
    py::Ref empty = py::Ref::steal(PyDict_New());
    if (!empty) return py::error_already_set();
    py::Ref made = scope::make_closure_scope(empty.get(), nullptr);
    if (!made) return py::error_already_set();
    return made;
}

// The pickle form: the class, the code with the closure it travels with and no context, and a
// state, so that loading calls __setstate__ to re-bind the function's own name and bind the
// module names it reads (those of the program running on this thread, if any).
py::PyResult<py::Ref> vm_function_reduce(const VMFunction& function) {
    PyTypeObject* type = py::type_object<VMFunction>();
    if (type == nullptr) return py::error_already_set();
    py::Ref state;
    if (function.carried_state) {
        state = function.carried_state.clone();
    } else {
        MORVEL_TRY_ASSIGN(state, module_state(function, current_host_slot().get()));
    }
    MORVEL_TRY_ASSIGN(py::Ref scope, pickled_scope(function, state.get() != Py_True));
    py::Ref arguments = py::Ref::steal(PyTuple_Pack(3, function.code_object.get(), scope.get(), Py_None));
    if (!arguments) return py::error_already_set();
    py::Ref reduced = py::Ref::steal(PyTuple_Pack(3, reinterpret_cast<PyObject*>(type), arguments.get(), state.get()));
    if (!reduced) return py::error_already_set();
    return reduced;
}

// The pickle leaves out a named function's binding of itself (it would hold the scope that holds
// it); the loaded function binds its name to itself again, so it can still call itself.
py::PyResult<void> bind_own_name(const VMFunction& function) {
    if (function.name == "<fn>" || function.name == "<lambda>" || function.name == "<module>") return {};
    auto* closure = dynamic_cast<vm::NativeClosureScope*>(function.closure.get());
    if (closure == nullptr) return {};
    // No function table holds this object, so its word is an object handle of it.
    auto word = vm::value_from_python(py::object_of(function));
    if (!word) return py::raise(PyExc_RuntimeError, vm::vm_error_display(word.error()));
    if (auto bound = closure->set(function.name, *word); !bound)
        return py::raise(PyExc_RuntimeError, vm::vm_error_display(bound.error()));
    return {};
}

// A state with module names binds them too, and stays with the function, so that it pickles
// again with the same names.
py::PyResult<void> vm_function_set_state(VMFunction& function, PyObject* state) {
    MORVEL_TRY(bind_own_name(function));
    if (!PyDict_Check(state)) return {};
    PyObject* values = PyDict_GetItemString(state, "module_names");
    PyObject* functions = PyDict_GetItemString(state, "module_functions");
    // Any other state binds nothing more (the pickle form of a function that reads no module
    // names, or a state of older pickles).
    if (values == nullptr && functions == nullptr) return {};
    py::Ref empty = py::Ref::steal(PyDict_New());
    if (!empty) return py::error_already_set();
    MORVEL_TRY(bind_module_names(function, values != nullptr ? values : empty.get(),
                                 functions != nullptr ? functions : empty.get()));
    function.carried_state = py::Ref::borrow(state);
    return {};
}

Result<py::Ref, vm::VMError> function_to_python(values::Value word) {
    values::FunctionTable* table = values::current_function_table();
    values::FunctionEntry* entry = table != nullptr ? table->find(word) : nullptr;
    if (entry == nullptr) return py::Ref::none();
    VMFunction function;
    function.name = std::string(entry->code->name());
    function.entry = FunctionHold(*table, word);
    function.code_object = entry->code_object.clone();
    function.code = entry->code;
    function.closure = entry->closure;
    if (entry->context) function.context = entry->context.clone();
    py::Ref made = py::make_instance<VMFunction>(std::move(function));
    if (!made) return err(vm::take_python_error());
    return made;
}

std::optional<values::Value> function_from_python(PyObject* object) {
    auto* instance = py::as_instance<VMFunction>(object);
    if (instance == nullptr || !instance->value().entry.held()) return std::nullopt;
    values::FunctionTable* table = values::current_function_table();
    const values::Value word = instance->value().entry.word();
    if (table == nullptr || table->find(word) == nullptr) return std::nullopt;
    // A function of another VM's table stays a Python object: its index would name another
    // function here.
    if (instance->value().entry.table().lock().get() != table) return std::nullopt;
    // The word made here holds a count of its own.
    values::function_retain(*table, word);
    return word;
}

int function_frame_target(PyObject* object, compiler::CodeRef& code, vm::ClosureRef& closure) {
    auto* instance = py::as_instance<VMFunction>(object);
    if (instance == nullptr) return -1;
    const VMFunction& function = instance->value();
    if (function.entry.held()) {
        values::FunctionTable* table = values::current_function_table();
        if (function.entry.table().lock().get() != table) return 0;
    }
    code = function.code;
    closure = function.closure;
    return 1;
}

bool function_compiled_parts(PyObject* object, vm::CompiledFunctionParts& parts) {
    auto* instance = py::as_instance<VMFunction>(object);
    if (instance == nullptr) return false;
    const VMFunction& function = instance->value();
    parts.code = function.code;
    parts.closure = function.closure;
    if (function.entry.held()) {
        parts.table = function.entry.table();
        parts.table_bound = true;
    }
    return true;
}

Result<py::Ref, vm::VMError> method_to_python(PyObject* code_object, compiler::CodeRef code, vm::ClosureRef closure,
                                              PyObject* context) {
    VMFunction function;
    function.name = std::string(code->name());
    function.code_object = py::Ref::borrow(code_object);
    function.code = std::move(code);
    function.closure = std::move(closure);
    if (context != nullptr && context != Py_None) function.context = py::Ref::borrow(context);
    py::Ref made = py::make_instance<VMFunction>(std::move(function));
    if (!made) return err(vm::take_python_error());
    return made;
}

}  // namespace

PyObject* vm_function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return py::detail::guarded(
        [&]() -> PyObject* {
            PythonArguments given{args, PyVectorcall_NARGS(nargsf), kwnames, nullptr};
            if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) == 0) given.names = nullptr;
            py::PyResult<py::Ref> result = call_with(py::instance_of<VMFunction>(self)->value(), given);
            if (!result.ok()) return nullptr;
            return std::move(result).value().release();
        },
        nullptr);
}

py::PyResult<VMFunction> VMFunction::create(PyObject* code, PyObject* closure_scope, PyObject* context) {
    compiler::CodeRef compiled = code_of(code);
    if (!compiled) {
        py::raise_not_instance(code, "CodeObject");
        py::name_argument_error("code");
        return py::error_already_set();
    }
    VMFunction function;
    function.name = std::string(compiled->name());
    function.code_object = py::Ref::borrow(code);
    function.code = std::move(compiled);
    if (closure_scope != nullptr && closure_scope != Py_None) {
        MORVEL_TRY_ASSIGN(function.closure, closure_from_scope(closure_scope));
        function.py_closure = py::Ref::borrow(closure_scope);
    }
    if (context != nullptr && context != Py_None) function.context = py::Ref::borrow(context);
    return function;
}

PyObject* VMFunction::self_binding() const {
    if (entry.held() || !closure || closure.use_count() != 1) return nullptr;
    const vm::NativeClosureScope* native = closure->native();
    if (native == nullptr) return nullptr;
    const values::Value* word = native->captured().find(name);
    if (word == nullptr || !word->is_py_object()) return nullptr;
    values::ObjectTable& objects = values::object_table();
    if (objects.count(word->index()) != 1) return nullptr;
    auto held = objects.borrow(word->index());
    PyObject* self = py::object_of(*this);
    return held.ok() && held.value() == self ? self : nullptr;
}

int VMFunction::traverse(visitproc visit, void* arg) const {
    Py_VISIT(code_object.get());
    Py_VISIT(py_closure.get());
    Py_VISIT(context.get());
    Py_VISIT(carried_state.get());
    if (PyObject* self = self_binding()) Py_VISIT(self);
    return 0;
}

void VMFunction::clear_references() {
    // Dropping the closure gives back the handle that holds this object.
    closure.reset();
    py_closure.reset();
    context.reset();
    carried_state.reset();
}

const py::ClassSpec& python_class(py::Tag<VMFunction>) {
    static constexpr py::Property properties[] = {
        py::getter<&vm_function_get_name>("name", "Function name"),
        py::getter<&vm_function_get_vm_code>("vm_code", "Compiled bytecode"),
        py::getter<&get_closure_scope>("closure_scope",
                                         "Lazy getter: converts native closure to Python ClosureScope on demand."),
    };
    static constexpr py::Method methods[] = {
        py::method<&vm_function_reduce>("__reduce__", "__reduce__($self)\n--\n\n"),
        py::method<&vm_function_set_state>("__setstate__",
                                           "__setstate__($self, _state)\n--\n\nRestore the let-rec self-binding after "
                                           "unpickling: serialization\nomits it (it would cycle), so named lambdas re-bind "
                                           "themselves here."),
    };
    static constexpr py::Slot slots[] = {
        py::slot_call<&vm_function_call>("__call__($self, *args, **kwargs)"),
        py::slot_repr<&vm_function_repr>(),
    };
    static const py::ClassSpec spec{
        .name = "VMFunction",
        .module = "morvel._zolt",
        .doc = "VMFunction(code, closure_scope=None, context=None)\n--\n\nAlso captures closure scope for nested functions.",
        .constructor = py::constructor<&VMFunction::create>(),
        .methods = methods,
        .properties = properties,
        .slots = slots,
        .vectorcall_field = static_cast<std::ptrdiff_t>(offsetof(VMFunction, vectorcall)),
    };
    return spec;
}

py::PyResult<py::Ref> vm_function_for_worker(PyObject* object, const Globals& globals) {
    auto* instance = py::as_instance<VMFunction>(object);
    if (instance == nullptr || instance->value().carried_state) return py::Ref::borrow(object);
    const VMFunction& function = instance->value();
    MORVEL_TRY_ASSIGN(py::Ref state, module_state(function, &globals));
    if (state.get() == Py_True) return py::Ref::borrow(object);
    MORVEL_TRY_ASSIGN(py::Ref scope, pickled_scope(function, true));
    MORVEL_TRY_ASSIGN(VMFunction copy, VMFunction::create(function.code_object.get(), scope.get(), nullptr));
    copy.carried_state = std::move(state);
    py::Ref made = py::make_instance<VMFunction>(std::move(copy));
    if (!made) return py::error_already_set();
    return made;
}

void install_vm_function_forms() {
    vm::install_function_word_forms(
        vm::FunctionWordForms{&function_to_python, &function_from_python, &function_frame_target,
                              &function_compiled_parts, &method_to_python});
}

}  // namespace morvel::hosts
