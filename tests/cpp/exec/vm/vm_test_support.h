// Shared by the VM tests: a small assembler for code objects, an in-memory host, a closure over
// a plain map, Python helpers, and a fixture that checks that every counted table and block is
// back where it was once a test's VM and code are gone.
#pragma once

#include "bytecode/code_object.h"
#include "bytecode/instruction.h"
#include "exec/vm/ops/python_object_host.h"
#include "exec/vm/run_loop.h"
#include "exec/vm/vm.h"
#include "python/ref.h"
#include "runtime/closure_scope.h"
#include "runtime/code_from_object.h"
#include "runtime/host.h"
#include "runtime/name_map.h"
#include "runtime/python_values.h"
#include "values/bigint.h"
#include "values/complex_block.h"
#include "values/object_table.h"
#include "values/value.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm_test {

using morvel::compiler::CodeRef;
using morvel::compiler::OpCode;
using morvel::values::Value;
using morvel::vm::VMError;
using morvel::vm::VMErrorKind;

// A new object handle (count 1) for a Python str.
Value py_text(const char* text);
// A new object handle for the value of a Python expression.
Value py_eval(const char* expression);
// The str() of a word's Python object ("" when it has none).
std::string text_of(Value v);

// A big integer 2^50 + n (always a counted block).
Value big(int64_t n = 0);
// Whether the word is the big integer 2^50 + n (reads it without making one).
bool is_big(Value v, int64_t n = 0);

// Builds a code object instruction by instruction. Constants are handed over (the code owns
// their counts); names and locals are interned as they are first used.
class Assembler {
public:
    explicit Assembler(std::string name = "<module>") { parts_.name = std::move(name); }

    // Index of the next instruction.
    uint32_t here() const { return static_cast<uint32_t>(parts_.bytecode.size()); }
    Assembler& op(OpCode op, uint32_t arg = 0);
    // Emits op with a placeholder argument and returns its index for patch().
    uint32_t jump(OpCode op);
    void patch(uint32_t at, uint32_t target) { parts_.bytecode[at].arg = target; }

    uint32_t constant(Value owned);
    uint32_t name(const std::string& text);
    // The slot of a local, made on first use (parameters first: declare them in order).
    uint32_t local(const std::string& text);

    Assembler& load_const(Value owned) { return op(OpCode::LoadConst, constant(owned)); }
    Assembler& load_int(int64_t n) { return load_const(Value::small_int(n)); }
    Assembler& load_local(const std::string& text) { return op(OpCode::LoadLocal, local(text)); }
    Assembler& store_local(const std::string& text) { return op(OpCode::StoreLocal, local(text)); }
    Assembler& load_scope(const std::string& text) { return op(OpCode::LoadScope, name(text)); }
    Assembler& store_scope(const std::string& text) { return op(OpCode::StoreScope, name(text)); }

    Assembler& params(uint64_t count) {
        parts_.nargs = count;
        return *this;
    }
    Assembler& vararg(int32_t slot) {
        parts_.vararg_idx = slot;
        return *this;
    }
    Assembler& defaults(std::initializer_list<Value> owned) {
        parts_.defaults.assign(owned.begin(), owned.end());
        return *this;
    }
    // Positions for the instructions emitted so far, one per instruction.
    Assembler& positions(std::vector<uint32_t> table) {
        parts_.line_table = std::move(table);
        return *this;
    }
    // A slot map entry of its own (it may lie outside the locals).
    Assembler& map_slot(const std::string& text, uint64_t slot) {
        parts_.slotmap.emplace(text, slot);
        return *this;
    }
    // Appends a record to the pattern table and returns its index.
    uint32_t pattern(morvel::compiler::CompiledPattern record) {
        parts_.patterns.push_back(std::move(record));
        return static_cast<uint32_t>(parts_.patterns.size() - 1);
    }
    Assembler& extra_locals(uint64_t count) {
        parts_.nlocals += count;
        return *this;
    }

    CodeRef build();

private:
    morvel::compiler::CodeObjectParts parts_;
};

// An in-memory host: globals in insertion order, each owning one count; every store and delete
// is noted. Operators and membership go to Python as the standalone host does.
class TestHost : public morvel::vm::ops::PythonObjectHost {
public:
    TestHost() = default;
    ~TestHost() override;

    morvel::Result<std::optional<Value>, VMError> get_global(std::string_view name) override;
    morvel::Result<void, VMError> set_global(std::string_view name, Value value) override;
    morvel::Result<void, VMError> delete_global(std::string_view name) override;
    morvel::Result<PyObject*, VMError> get_iter(PyObject* iterable) override;
    bool has_global(std::string_view name) override;
    // The frame's closure, else a scope over this host's globals.
    morvel::vm::ClosureRef globals_ref(const morvel::vm::ClosureRef& frame_closure) override;
    PyObject* context() override { return context_object.get(); }
    morvel::Result<void, VMError> update_globals(PyObject* dict) override;

    // Stores a word whose count the host takes over.
    void bind(const std::string& name, Value owned);
    std::optional<Value> find(const std::string& name) const;
    const morvel::vm::NameMap& globals() const { return globals_; }

    bool record_stores = true;
    std::vector<std::string> stores;   // names given to set_global, in order (when recorded)
    std::vector<std::string> deletes;  // names given to delete_global, in order
    // When set, set_global of this name fails with this error.
    std::optional<std::pair<std::string, VMError>> failing_store;
    // What context() hands out (empty: no context).
    morvel::py::Ref context_object;

private:
    morvel::vm::NameMap globals_;
};

// A closure over a captured map and an optional parent closure, each entry owning one count.
class TestClosure : public morvel::vm::ClosureScope {
public:
    explicit TestClosure(morvel::vm::ClosureRef parent = {}) : parent_(std::move(parent)) {}
    ~TestClosure() override;

    std::optional<Value> find_own(std::string_view name) override;
    std::optional<Value> find(std::string_view name) override;
    morvel::Result<void, VMError> resolve(std::string_view name, Value value) override;
    morvel::Result<void, VMError> to_dict(PyObject* dict) override;

    void capture(const std::string& name, Value owned);

private:
    morvel::vm::NameMap captured_;
    morvel::vm::ClosureRef parent_;
};

// Counts that must be back at their starting values at the end of every test.
struct LiveCounts {
    size_t bigints;
    size_t complexes;
    size_t handles;
    uint64_t codes;

    static LiveCounts now();
    friend bool operator==(const LiveCounts&, const LiveCounts&) = default;
};

// Checks in TearDown that the test gave back every count it took (each test makes its VM, host
// and code inside its own body so they are gone by then).
class CountedTest : public ::testing::Test {
protected:
    void SetUp() override { before_ = LiveCounts::now(); }
    void TearDown() override;

private:
    LiveCounts before_{};
};

// The engine module installs the Python forms of function words and the reader of code
// descriptions at start, and so may any earlier test of the same process (wrapping a code
// object installs the reader): a test of the VM without them takes them away for its body.
class WithoutModuleForms {
public:
    WithoutModuleForms()
        : functions_(morvel::vm::function_word_forms()), reader_(morvel::vm::installed_code_from_object()) {
        morvel::vm::install_function_word_forms({});
        morvel::vm::install_code_from_object(nullptr);
    }
    ~WithoutModuleForms() {
        morvel::vm::install_function_word_forms(functions_);
        morvel::vm::install_code_from_object(reader_);
    }
    WithoutModuleForms(const WithoutModuleForms&) = delete;
    WithoutModuleForms& operator=(const WithoutModuleForms&) = delete;

private:
    morvel::vm::FunctionWordForms functions_;
    morvel::vm::CodeFromObject reader_;
};

// Runs `code` on a fresh run of `vm` with the host and the arguments (handed over).
morvel::Result<Value, VMError> run(morvel::vm::VM& vm, morvel::vm::Host& host, CodeRef code,
                                   std::vector<Value> args = {});

// Gives back a result word (or drops an error) so that counts balance.
void release(morvel::vm::VM& vm, Value v);

// Instruction k of what `code` has written so far sits at source byte `base` + k, so a position
// names the instruction.
void number_positions(Assembler& code, uint32_t base = 100);

// What a run came to, for comparing a grouped run with the instruction-by-instruction one.
struct Outcome {
    std::string result;  // the result's text, or the error's kind and message
    uint64_t instructions = 0;
    uint32_t position = 0;
    std::vector<std::string> records;  // the call records left, oldest first
    size_t frames = 0;
};

// The outcome of a run of `vm` that ended with `result` (given back here); the instructions are
// those counted from `counter_start`.
Outcome outcome_of(morvel::vm::VM& vm, morvel::Result<Value, VMError> result, uint64_t counter_start = 0);

// Runs `code` on a fresh VM; `hooks` (the profile) makes every instruction run on its own. The
// counter starts at `counter_start`, and `interrupt` sets the flag the periodic check reads.
Outcome run_outcome(const CodeRef& code, bool hooks, uint64_t counter_start = 0, bool interrupt = false);

// Starts `code` 1 to `most` instructions below a periodic check with an interrupt pending, on
// the grouped and the stepped run: whichever instruction crosses the check, both stop there.
void expect_interrupts_stop_alike(const CodeRef& code, uint64_t most);

}  // namespace vm_test
