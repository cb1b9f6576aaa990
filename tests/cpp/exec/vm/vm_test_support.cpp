// The VM tests' assembler, host, closure and count checks.
#include "vm_test_support.h"

#include "python/ref.h"
#include "runtime/python_values.h"
#include "runtime/value_counts.h"
#include "values/value_ops.h"

namespace vm_test {

using morvel::vm::vm_value_discard;

// Builds values and code objects for VM tests, runs them and checks that nothing counted is left
// over. The Assembler collects instructions, constants and names until build() turns them into a
// code object, which run() executes against a TestHost. TestHost and TestClosure keep counted
// words in name tables: their store paths retain the incoming word, while bind and capture take
// over the caller's count, and the destructors drop what remains. Outcome reduces a run to
// comparable text and numbers, and CountedTest compares live counts around each test.
Value py_text(const char* text) {
    auto handle = morvel::values::object_table_insert(PyUnicode_FromString(text));
    EXPECT_TRUE(handle.ok());
    return Value::py_handle(*handle);
}

// The fresh dictionary serves as both globals and locals, so the expression sees only builtins. A
// Python error is printed and fails the test, and the caller gets nil.
Value py_eval(const char* expression) {
    PyObject* globals = PyDict_New();
    PyObject* object = PyRun_String(expression, Py_eval_input, globals, globals);
    // Can go before the result is looked at: a result that needs the dictionary, such as a lambda,
    // holds its own reference.
    Py_DECREF(globals);
    if (object == nullptr) {
        PyErr_Print();
        ADD_FAILURE() << expression;
        return Value::nil();
    }
    auto word = morvel::vm::value_from_python(object);
    Py_DECREF(object);
    EXPECT_TRUE(word.ok());
    return word.ok() ? *word : Value::nil();
}

// Leaves the count of v alone, so the caller still has to release it. A failed conversion gives
// the empty string.
std::string text_of(Value v) {
    auto object = morvel::vm::value_to_python(v);
    if (!object) return "";
    return morvel::vm::python_str_or_empty(object->get());
}

// An offset from 2^50: big(3) is 1125899906842627.
Value big(int64_t n) { return morvel::values::value_from_i64((int64_t{1} << 50) + n); }

bool is_big(Value v, int64_t n) {
    // The representation is checked before the number, so an equal number held in another form
    // does not pass.
    if (!v.is_bigint()) return false;
    auto number = morvel::values::integer_to_i64(v);
    return number && *number == (int64_t{1} << 50) + n;
}

Assembler& Assembler::op(OpCode op, uint32_t arg) {
    parts_.bytecode.push_back(morvel::compiler::make_instruction(op, arg));
    return *this;
}

uint32_t Assembler::jump(OpCode op) {
    // Taken before the instruction is appended, so it is the jump's own index, the one to hand to
    // patch once the target is known.
    uint32_t at = here();
    this->op(op, 0);
    return at;
}

// Takes over the caller's count without retaining. Equal constants are not merged; each call gets
// a new index.
uint32_t Assembler::constant(Value owned) {
    parts_.constants.push_back(owned);
    return static_cast<uint32_t>(parts_.constants.size() - 1);
}

// Reuses the index of a known name: adding a, b, a gives 0, 1, 0.
uint32_t Assembler::name(const std::string& text) {
    for (size_t i = 0; i < parts_.names.size(); ++i) {
        if (parts_.names[i] == text) return static_cast<uint32_t>(i);
    }
    parts_.names.push_back(text);
    return static_cast<uint32_t>(parts_.names.size() - 1);
}

uint32_t Assembler::local(const std::string& text) {
    if (auto found = parts_.slotmap.find(text); found != parts_.slotmap.end()) return static_cast<uint32_t>(found->second);
    uint32_t slot = static_cast<uint32_t>(parts_.varnames.size());
    parts_.varnames.push_back(text);
    parts_.slotmap.emplace(text, slot);
    // Only ever raised, so a larger count set beforehand survives: 5 stays 5 with two named
    // locals.
    if (parts_.nlocals < parts_.varnames.size()) parts_.nlocals = parts_.varnames.size();
    return slot;
}

// Moves the parts out, so the assembler is spent afterwards; positions and patches have to be in
// place before this call.
CodeRef Assembler::build() {
    parts_.complexity = parts_.bytecode.size();
    return morvel::compiler::CodeObject::make(std::move(parts_));
}

// --- host -------------------------------------------------------------------------------------

namespace {

morvel::values::StructRegistry* current_registry() { return morvel::values::vm_thread_context().structs; }

// Struct words are counted in the registry of the VM that ran last; others need no registry.
void retain(Value v) {
    if (!v.is_struct()) {
        EXPECT_TRUE(morvel::values::value_clone(v).ok());
    } else if (auto* registry = current_registry()) {
        EXPECT_TRUE(morvel::vm::vm_value_retain(*registry, v).ok());
    }
}

// Counterpart of retain, with the same choice of registry; with no current registry a struct word
// is left alone.
void drop(Value v) {
    if (!v.is_struct()) {
        (void)morvel::values::value_drop(v);
    } else if (auto* registry = current_registry()) {
        vm_value_discard(*registry, v);
    }
}

}  // namespace

TestHost::~TestHost() {
    for (const auto& entry : globals_.entries()) drop(entry.value);
}

// Hands out the stored word without retaining it. A missing name is a success holding an empty
// optional, not an error.
morvel::Result<std::optional<Value>, VMError> TestHost::get_global(std::string_view name) {
    if (const Value* found = globals_.find(name)) return std::optional<Value>(*found);
    return std::optional<Value>();
}

morvel::Result<void, VMError> TestHost::set_global(std::string_view name, Value value) {
    // Recorded before the failure check, so a store that is made to fail still appears in the
    // list.
    if (record_stores) stores.emplace_back(name);
    if (failing_store && failing_store->first == name) return morvel::err(failing_store->second);
    // Retained before the old word is dropped: storing a value over itself could otherwise free it
    // at its last count.
    retain(value);
    if (Value* found = globals_.find(name)) {
        drop(*found);
        *found = value;
    } else {
        globals_.append(name, value);
    }
    return {};
}

morvel::Result<void, VMError> TestHost::delete_global(std::string_view name) {
    // Logged even when the name is absent and the call ends in a KeyError.
    deletes.emplace_back(name);
    if (auto removed = globals_.remove(name)) {
        drop(*removed);
        return {};
    }
    return morvel::err(VMError::key_error(std::string(name)));
}

morvel::Result<PyObject*, VMError> TestHost::get_iter(PyObject* iterable) {
    PyObject* iterator = PyObject_GetIter(iterable);
    if (iterator == nullptr) return morvel::err(morvel::vm::take_python_error());
    return iterator;
}

bool TestHost::has_global(std::string_view name) { return globals_.contains(name); }

namespace {

// The host's globals seen as the outermost scope of a closure chain.
class HostGlobalsScope : public morvel::vm::ClosureScope {
public:
    explicit HostGlobalsScope(TestHost& host) : host_(host) {}

    std::optional<Value> find_own(std::string_view name) override {
        auto found = host_.find(std::string(name));
        // A nil word counts as unbound, unlike in get_global, which returns it as found.
        if (!found || found->is_nil()) return std::nullopt;
        return found;
    }
    std::optional<Value> find(std::string_view name) override { return find_own(name); }
    morvel::Result<void, VMError> resolve(std::string_view name, Value value) override {
        // Assigns only to a name the host already has; for others it succeeds without creating a
        // global.
        if (!host_.has_global(name)) return {};
        return host_.set_global(name, value);
    }
    morvel::Result<void, VMError> to_dict(PyObject*) override { return {}; }

private:
    // Not owned: the scope is handed out by shared pointer but must not outlive the host.
    TestHost& host_;
};

}  // namespace

morvel::vm::ClosureRef TestHost::globals_ref(const morvel::vm::ClosureRef& frame_closure) {
    // A frame's own closure wins; only a frame without one gets a new wrapper around the host.
    if (frame_closure) return frame_closure;
    return std::make_shared<HostGlobalsScope>(*this);
}

morvel::Result<void, VMError> TestHost::update_globals(PyObject* dict) {
    for (const auto& entry : globals_.entries()) {
        auto object = morvel::vm::value_to_python(entry.value);
        if (!object) return morvel::err(std::move(object).error());
        // The prefix marks entries from the host: x arrives as host_x. The dictionary takes its
        // own reference, so the temporary object may go. Entries written before a failure stay.
        if (PyDict_SetItemString(dict, ("host_" + entry.name).c_str(), object->get()) < 0) {
            return morvel::err(morvel::vm::take_python_error());
        }
    }
    return {};
}

// Unlike set_global, takes over the caller's count, and neither records the store nor applies
// failing_store.
void TestHost::bind(const std::string& name, Value owned) {
    if (Value* found = globals_.find(name)) {
        drop(*found);
        *found = owned;
    } else {
        globals_.append(name, owned);
    }
}

std::optional<Value> TestHost::find(const std::string& name) const {
    if (const Value* found = globals_.find(name)) return *found;
    return std::nullopt;
}

// --- closure ------------------------------------------------------------------------------------

TestClosure::~TestClosure() {
    for (const auto& entry : captured_.entries()) drop(entry.value);
}

std::optional<Value> TestClosure::find_own(std::string_view name) {
    const Value* found = captured_.find(name);
    if (found == nullptr || found->is_nil()) return std::nullopt;
    return *found;
}

// A name captured here as nil falls through to the parent: nil here and 3 there finds 3.
std::optional<Value> TestClosure::find(std::string_view name) {
    if (auto own = find_own(name)) return own;
    return parent_ ? parent_->find(name) : std::nullopt;
}

// Writes to the nearest scope where the name is bound to something other than nil. When the chain
// ends without one, nothing is stored and the call still succeeds.
morvel::Result<void, VMError> TestClosure::resolve(std::string_view name, Value value) {
    if (Value* found = captured_.find(name); found != nullptr && !found->is_nil()) {
        retain(value);
        drop(*found);
        *found = value;
        return {};
    }
    return parent_ ? parent_->resolve(name, value) : morvel::Result<void, VMError>();
}

// Covers this scope's own captures only; parents are not visited.
morvel::Result<void, VMError> TestClosure::to_dict(PyObject* dict) {
    for (const auto& entry : captured_.entries()) {
        if (entry.value.is_nil()) continue;
        auto object = morvel::vm::value_to_python(entry.value);
        if (!object) return morvel::err(std::move(object).error());
        if (PyDict_SetItemString(dict, entry.name.c_str(), object->get()) < 0) {
            return morvel::err(morvel::vm::take_python_error());
        }
    }
    return {};
}

void TestClosure::capture(const std::string& name, Value owned) {
    if (Value* found = captured_.find(name)) {
        drop(*found);
        *found = owned;
    } else {
        captured_.append(name, owned);
    }
}

// --- counts ---------------------------------------------------------------------------------------

LiveCounts LiveCounts::now() {
    return LiveCounts{morvel::values::live_bigint_blocks(), morvel::values::live_complex_blocks(),
                      morvel::values::object_table().live_slots(), morvel::compiler::live_code_objects()};
}

// Runs after the test body's locals are destroyed, so their counts are already given back.
// Equality also catches a count that fell below its start.
void CountedTest::TearDown() {
    LiveCounts after = LiveCounts::now();
    EXPECT_EQ(after.bigints, before_.bigints) << "big-integer blocks left alive";
    EXPECT_EQ(after.complexes, before_.complexes) << "complex blocks left alive";
    EXPECT_EQ(after.handles, before_.handles) << "object handles left alive";
    EXPECT_EQ(after.codes, before_.codes) << "code objects left alive";
}

morvel::Result<Value, VMError> run(morvel::vm::VM& vm, morvel::vm::Host& host, CodeRef code, std::vector<Value> args) {
    return morvel::vm::vm_run_code(vm, std::move(code), args, host);
}

// Uses the given VM's registry, where drop relies on whichever one is current on the thread.
void release(morvel::vm::VM& vm, Value v) { vm_value_discard(vm.structs(), v); }

// Call it after the last instruction is added, since it covers those present now: base 100 with
// three instructions gives 100, 101, 102.
void number_positions(Assembler& code, uint32_t base) {
    std::vector<uint32_t> positions;
    for (uint32_t k = 0; k < code.here(); ++k) positions.push_back(base + k);
    code.positions(std::move(positions));
}

// Consumes the result: a value is turned into text first and then released, so callers must not
// use it again.
Outcome outcome_of(morvel::vm::VM& vm, morvel::Result<Value, VMError> result, uint64_t counter_start) {
    Outcome outcome;
    outcome.instructions = vm.instruction_count - counter_start;
    outcome.position = vm.position;
    for (const auto& record : vm.call_stack) {
        outcome.records.push_back(std::string(record.name) + "@" + std::to_string(record.start_byte));
    }
    outcome.frames = vm.frames.size();
    if (result.ok()) {
        outcome.result = text_of(*result);
        release(vm, *result);
    } else {
        outcome.result = std::string(morvel::vm::vm_error_kind_name(result.error().kind())) + ": " +
                         result.error().message();
    }
    return outcome;
}

Outcome run_outcome(const CodeRef& code, bool hooks, uint64_t counter_start, bool interrupt) {
    // Declared before the host and so destroyed after it: the host's destructor may still drop
    // struct words.
    morvel::vm::VM vm;
    TestHost host;
    vm.profile = hooks;
    vm.instruction_count = counter_start;
    if (interrupt) vm.interrupt->store(true);
    auto result = run(vm, host, code);
    return outcome_of(vm, std::move(result), counter_start);
}

void expect_interrupts_stop_alike(const CodeRef& code, uint64_t most) {
    for (uint64_t before = 1; before <= most; ++before) {
        SCOPED_TRACE(before);
        // Places the counter so that it reaches mask + 1 after exactly `before` instructions. With
        // a mask of 1023, for example, before = 3 starts at 1021. The code must run for at least
        // `most` instructions, or it would finish uninterrupted.
        const uint64_t start = morvel::vm::kCheckIntervalMask + 1 - before;
        const Outcome grouped = run_outcome(code, false, start, true);
        const Outcome stepped = run_outcome(code, true, start, true);
        // Compared with a fixed text first, since two runs that both finished normally would also
        // agree with each other.
        EXPECT_EQ(grouped.result, "Interrupted: ");
        EXPECT_EQ(stepped.result, grouped.result);
        EXPECT_EQ(grouped.instructions, before);
        EXPECT_EQ(stepped.instructions, before);
        EXPECT_EQ(grouped.position, stepped.position);
    }
}

}  // namespace vm_test
