// The two compilers side by side: generated programs that avoid the IR forms on which the
// compilers are meant to differ must compile to the same code, field by field, in both; the only
// difference allowed is the standalone pool's sharing of equal strings, bytes, keyword tuples and
// NaNs, which are separate entries in the engine's pool. Each other listed difference is shown by
// a row that differs exactly where its named choice applies.
#include "compiled_code.h"
#include "ir_builder.h"
#include "values/object_table.h"

#include <Python.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>

namespace compiler_differential_test {

// prefix + n, built by appending (g++ 12 warns wrongly about a literal + std::to_string(n)).
std::string numbered(std::string prefix, int n) {
    prefix += std::to_string(n);
    return prefix;
}

using namespace compiler_test;
using namespace irb;
using morvel::compiler::CodeObject;
using morvel::compiler::CodeRef;
using morvel::compiler::CompiledPattern;
using morvel::compiler::nested_code_of;
using morvel::compiler::OpCode;
using morvel::values::Value;

// --- comparing two code objects ---------------------------------------------------------------

// Constants that the standalone pool may share while the engine's keeps one entry per literal.
bool may_be_shared(Value word) {
    // The bits are tested because a NaN compares unequal to itself, so == between two doubles
    // would not recognise one.
    if (word.bits == morvel::values::layout::kCanonicalNaN) return true;
    if (!word.is_py_object() || nested_code_of(word)) return false;
    auto object = morvel::values::object_table_get(word.index());
    if (!object.ok()) return false;
    bool shareable = PyUnicode_Check(*object) || PyBytes_Check(*object) || PyTuple_Check(*object);
    // The lookup hands over a reference that has to be released on this path, so the answer is
    // kept in a bool before the object is let go.
    Py_DECREF(*object);
    return shareable;
}

// Walks two pattern trees in step. The child counts are compared before the loop, so an index
// valid for one side is valid for the other. Literals are compared through constant_text and not
// by their words, since an object's word carries an index into the object table and equal objects
// may sit at different indexes.
bool same_pattern(const CompiledPattern& a, const CompiledPattern& b) {
    if (a.kind != b.kind || a.slot != b.slot || a.name != b.name || a.variant != b.variant || a.fields != b.fields ||
        a.children.size() != b.children.size() || constant_text(a.literal.get()) != constant_text(b.literal.get()))
        return false;
    for (size_t i = 0; i < a.children.size(); ++i)
        if (!same_pattern(a.children[i], b.children[i])) return false;
    return true;
}

// Declared ahead because compare_objects and compare_code call each other: a constant may be a
// descriptor, a descriptor may hold a method's code, and that code has constants of its own.
void compare_code(const CodeObject& e, const CodeObject& s, const std::string& where, std::vector<std::string>& out);

// Type descriptors item by item, the method code inside them as code.
void compare_objects(PyObject* e, PyObject* s, const std::string& where, std::vector<std::string>& out) {
    CodeRef e_code = morvel::compiler::nested_code_of_object(e);
    CodeRef s_code = morvel::compiler::nested_code_of_object(s);
    // Code on either side settles the item here: two code objects are compared field by field with
    // the name added to the path, and code facing anything else is one problem.
    if (e_code || s_code) {
        if (e_code && s_code)
            compare_code(*e_code, *s_code, where + "/" + e_code->name(), out);
        else
            out.push_back(where + ": code in one descriptor only");
        return;
    }
    // A tuple against a list, or two sequences of different length, is not walked. Such a pair
    // drops to the text comparison at the end, where the brackets or the extra items make the
    // texts differ, so it is reported once as a whole.
    bool sequences = (PyTuple_Check(e) && PyTuple_Check(s)) || (PyList_Check(e) && PyList_Check(s));
    if (sequences && PySequence_Fast_GET_SIZE(e) == PySequence_Fast_GET_SIZE(s)) {
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(e); ++i)
            compare_objects(PySequence_Fast_GET_ITEM(e, i), PySequence_Fast_GET_ITEM(s, i), where, out);
        return;
    }
    if (object_text(e) != object_text(s)) out.push_back(where + ": descriptor item " + object_text(e) + " vs " + object_text(s));
}

// The descriptor objects of two constants, when both are tuples or lists.
bool compare_descriptors(Value ev, Value sv, const std::string& where, std::vector<std::string>& out) {
    // False means "not compared here", not "different": the caller then does its own comparison by
    // value. True means that whatever was found is already in out.
    if (!ev.is_py_object() || !sv.is_py_object()) return false;
    auto e = morvel::values::object_table_get(ev.index());
    auto s = morvel::values::object_table_get(sv.index());
    bool compared = false;
    // A tuple facing a list is let through as well, and compare_objects reports it by its text.
    if (e.ok() && s.ok() && (PyTuple_Check(*e) || PyList_Check(*e)) && (PyTuple_Check(*s) || PyList_Check(*s))) {
        compare_objects(*e, *s, where, out);
        compared = true;
    }
    // Each reference is released under its own test, because one lookup can succeed while the
    // other fails.
    if (e.ok()) Py_DECREF(*e);
    if (s.ok()) Py_DECREF(*s);
    return compared;
}

// Appends one text per problem, in a fixed order: the header fields, the instructions, then the
// constants that the instructions name. Tests match these texts by position and beginning, so
// moving a check or rewording a message changes what they must expect. The path in where grows
// with nesting, as in "<module>/f".
void compare_code(const CodeObject& e, const CodeObject& s, const std::string& where, std::vector<std::string>& out) {
    auto problem = [&](const std::string& what) { out.push_back(where + ": " + what); };
    if (e.name() != s.name()) problem("name");
    if (e.nargs() != s.nargs() || e.nlocals() != s.nlocals() || e.vararg_idx() != s.vararg_idx()) problem("counts");
    if (e.varnames() != s.varnames()) problem("varnames");
    if (e.names() != s.names()) problem("names");
    // The form of std::equal that takes both ends also returns false when the lengths differ, so a
    // table that is merely a prefix of the other is caught.
    if (!std::equal(e.line_table().begin(), e.line_table().end(), s.line_table().begin(), s.line_table().end()))
        problem("line table");
    if (e.is_pure() != s.is_pure()) problem("purity");
    // The first half establishes that both bodies are present or both absent, which is what allows
    // the second half to dereference the standalone one after testing the engine's alone. The
    // trees are compared by content, not by pointer.
    if (bool(e.body_ir()) != bool(s.body_ir()) || (e.body_ir() && *e.body_ir() != *s.body_ir())) problem("body_ir");
    if (e.defaults().size() != s.defaults().size()) {
        problem("defaults");
    } else {
        for (size_t i = 0; i < e.defaults().size(); ++i)
            if (constant_text(e.defaults()[i]) != constant_text(s.defaults()[i]))
                problem(numbered("default ", static_cast<int>(i)));
    }
    if (e.patterns().size() != s.patterns().size()) {
        problem("patterns");
    } else {
        for (size_t i = 0; i < e.patterns().size(); ++i)
            if (!same_pattern(e.patterns()[i], s.patterns()[i])) problem(numbered("pattern ", static_cast<int>(i)));
    }
    // With different lengths the instructions cannot be paired by position, and without pairs
    // there is no telling which constants belong together, so the comparison of this code object
    // ends here.
    if (e.bytecode().size() != s.bytecode().size()) {
        problem("code: " + listing(e.bytecode()) + "  vs  " + listing(s.bytecode()));
        return;
    }
    std::map<uint32_t, uint32_t> constant_of;  // engine entry -> standalone entry
    for (size_t i = 0; i < e.bytecode().size(); ++i) {
        auto a = e.bytecode()[i];
        auto b = s.bytecode()[i];
        // A constant's operand is an index into its own pool, and the indexes may differ when the
        // standalone pool shares entries. Such operands are therefore paired up and judged by
        // value later, while all other operands must be equal as numbers.
        bool names_constant = morvel::compiler::opcode_info(a.op).operand == morvel::compiler::OperandKind::Constant;
        if (a.op != b.op || (!names_constant && a.arg != b.arg)) {
            problem("instruction " + std::to_string(i) + ": " + listing(e.bytecode()) + "  vs  " + listing(s.bytecode()));
            return;
        }
        if (names_constant) {
            // emplace keeps the first pairing and returns it on a repeat. If engine entry 3 was
            // first met with standalone entry 2 and later with 5, the second meeting is reported,
            // as one engine constant must stay one standalone constant.
            auto [entry, inserted] = constant_of.emplace(a.arg, b.arg);
            if (!inserted && entry->second != b.arg) problem("constant " + std::to_string(a.arg) + " maps twice");
        }
    }
    // Counts how many engine entries led to the same standalone entry. With 's' at engine entries
    // 0 and 1 and at standalone entry 0, the pairs are 0 to 0 and 1 to 0, the count for entry 0
    // reaches 2, and may_be_shared accepts it because the constant is a string.
    std::map<uint32_t, uint32_t> engine_entries_per_standalone;
    for (auto [ei, si] : constant_of) {
        Value ev = e.constants()[ei];
        Value sv = s.constants()[si];
        CodeRef e_nested = nested_code_of(ev);
        CodeRef s_nested = nested_code_of(sv);
        if (e_nested || s_nested) {
            if (e_nested && s_nested)
                compare_code(*e_nested, *s_nested, where + "/" + e_nested->name(), out);
            else
                problem("constant " + std::to_string(ei) + " is code in one compiler only");
            continue;
        }
        // The empty branch is intended: compare_descriptors has already recorded its findings, and
        // only the sharing count below is left to do. For the rest, text alone would not do, since
        // the string '1' and the number 1 print alike; the object test separates them. Words that
        // are neither objects nor counted must also agree bit for bit.
        if (compare_descriptors(ev, sv, where, out)) {
        } else if (ev.is_py_object() != sv.is_py_object() || (!ev.is_py_object() && !ev.is_counted() && ev.bits != sv.bits) ||
                   constant_text(ev) != constant_text(sv)) {
            problem("constant " + std::to_string(ei) + ": " + constant_text(ev) + " vs " + constant_text(sv));
        }
        // The count is raised for each pair, and from the second engine entry on the sharing has
        // to be of a kind that may_be_shared allows. Two engine entries for one plain number would
        // be a problem.
        if (++engine_entries_per_standalone[si] > 1 && !may_be_shared(ev))
            problem("constant " + constant_text(ev) + " shared by the standalone pool");
    }
}

// Compiles the program both ways, runs the verifier over each result and then compares them; an
// empty list means the compilers agree. A failed compilation gives a single entry, so that no null
// code is dereferenced, and a verifier complaint does not stop the comparison.
std::vector<std::string> differences(const IR& program) {
    std::vector<std::string> out;
    CodeRef engine = compile_engine(program);
    CodeRef standalone = compile_standalone(program);
    if (!engine || !standalone) return {"did not compile"};
    for (const CodeRef& code : {engine, standalone})
        if (auto failure = verification_failure(code); !failure.empty()) out.push_back("unverified " + failure);
    compare_code(*engine, *standalone, "<module>", out);
    return out;
}

// --- generated programs -----------------------------------------------------------------------

// Programs that use only the IR forms both compilers read alike. Function bodies assign only
// names of their own depth, so no body assigns a name its enclosing code knows.
class ProgramGenerator {
public:
    // The seed determines the program, as all choices draw from this one engine. A seed replays
    // the same program only with the same toolchain: the standard leaves open both how
    // uniform_int_distribution maps its draws and the order in which a call's arguments are
    // evaluated.
    explicit ProgramGenerator(uint32_t seed) : rng_(seed) {}

    IR make() {
        // "xs" can be read but is not among the assignable names, so no generated module statement
        // has it as a target.
        Scope module{0, 0, {"a", "b", "c"}, {"a", "b", "c", "xs"}};
        std::vector<IR> statements;
        int count = 1 + pick(5);
        for (int i = 0; i < count; ++i) statements.push_back(statement(4, module));
        return IR::make_program(std::move(statements));
    }

private:
    // What generated code may use at one point of the program. A function depth above 0 permits
    // return and numbers the function's own names; a loop depth above 0 permits break and
    // continue. Each assignable name is also readable, so code that adds a name to the first list
    // must add it to the second.
    struct Scope {
        int function_depth;
        int loop_depth;
        std::vector<std::string> assignable;
        std::vector<std::string> readable;
    };

    // Gives 0 to n - 1. n must be at least 1, since a distribution whose upper bound lies below
    // its lower one is undefined.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(int percent) { return pick(100) < percent; }
    // The list must not be empty. The module scope starts with three assignable names and a
    // function scope with two, so a function without parameters still has targets to offer.
    const std::string& any(const std::vector<std::string>& names) {
        return names[static_cast<size_t>(pick(static_cast<int>(names.size())))];
    }

    IR name_node(const std::string& name) { return chance(50) ? id(name) : ref(name, pick(3) - 1); }

    IR leaf(Scope& scope) {
        // Eight kinds have a case of their own and the default takes the draws 8, 9 and 10, so
        // about 3 leaves in 11 are variable names.
        switch (pick(11)) {
        case 0: return num(pick(5));
        case 1: {
            int which = pick(3);
            // This integer does not fit in 64 bits, so it is handed over as text, whereas the two
            // below are an ordinary large value and the lowest int64_t.
            if (which == 2) return IR::make_text(morvel::ir::IRKind::BigInt, "-12345678901234567890123");
            return num(which == 0 ? (int64_t{1} << 50) : std::numeric_limits<int64_t>::min());
        }
        // -0.0 equals 0.0 under == but differs from it in bits and in text, so a compiler that
        // merged the two where the other did not would show up in the comparison.
        case 2: return real(chance(20) ? std::numeric_limits<double>::quiet_NaN() : (chance(30) ? -0.0 : 0.5 * pick(4)));
        case 3: return str(chance(50) ? "s" : "t");
        case 4: return bytes("b");
        case 5: return boolean(chance(50));
        case 6: return none();
        case 7: return imaginary("2");
        default: return name_node(any(scope.readable));
        }
    }

    std::vector<IR> exprs(int n, int budget, Scope& scope) {
        std::vector<IR> items;
        for (int i = 0; i < n; ++i) items.push_back(expr(budget, scope));
        return items;
    }

    IR params(Scope& inner) {
        std::vector<IR> items;
        int count = pick(3);
        // Once a parameter has a default, every later one has one too, as the compilers require.
        bool defaulted = false;
        for (int i = 0; i < count; ++i) {
            // The depth is part of the name: the first parameter of a function at depth 1 is p1_0,
            // and in a function nested inside it p2_0. This keeps an inner function from assigning
            // a name of the outer one.
            std::string name = numbered(numbered("p", inner.function_depth) + "_", i);
            inner.assignable.push_back(name);
            inner.readable.push_back(name);
            defaulted = chance(30) || defaulted;
            // The integer is 2^63 + 1, so neither it nor its negation fits in 64 bits. A default
            // can thus be a negation whose result is a big integer, beside the plain float case.
            IR negated = chance(50) ? real(1.5) : IR::make_text(morvel::ir::IRKind::BigInt, "9223372036854775809");
            items.push_back(defaulted ? tuple(id(name), chance(50) ? num(pick(9)) : op(IROpCode::Neg, std::move(negated)))
                                      : id(name));
        }
        if (chance(20)) {
            std::string rest = numbered("p", inner.function_depth) + "_rest";
            inner.assignable.push_back(rest);
            inner.readable.push_back(rest);
            items.push_back(star(rest));
        }
        return IR::make_list(std::move(items));
    }

    // Starts a function inside outer. Readable names are inherited but assignable ones start
    // empty, because assigning a name the enclosing code knows is one of the listed differences.
    // The loop depth returns to 0, so a function defined in a loop gets no break or continue for
    // that outer loop.
    Scope function_scope(const Scope& outer) {
        Scope inner{outer.function_depth + 1, 0, {}, outer.readable};
        for (int i = 0; i < 2; ++i) {
            std::string name = numbered(numbered("l", inner.function_depth) + "_", i);
            inner.assignable.push_back(name);
            inner.readable.push_back(name);
        }
        return inner;
    }

    // The budget bounds the nesting: each level passes on one less, and at 0 only a leaf is
    // possible. One call in four stops early anyway, which varies the shapes.
    IR expr(int budget, Scope& scope) {
        if (budget <= 0 || chance(25)) return leaf(scope);
        int b = budget - 1;
        static constexpr IROpCode kBinary[] = {IROpCode::Add, IROpCode::Sub,  IROpCode::Mul,    IROpCode::Div,
                                               IROpCode::TrueDiv, IROpCode::Mod, IROpCode::Pow, IROpCode::Eq,
                                               IROpCode::Lt,  IROpCode::BAnd, IROpCode::LShift, IROpCode::In,
                                               IROpCode::Is,  IROpCode::IsNot};
        static constexpr IROpCode kUnary[] = {IROpCode::Neg, IROpCode::Pos, IROpCode::Not, IROpCode::BNot};
        switch (pick(22)) {
        // The 14 here and in the next case is the length of kBinary, and the 4 of the unary case
        // that of kUnary. They must follow the tables: a larger number reads past the end, a
        // smaller one leaves operators out.
        case 0: return op(kBinary[pick(14)], expr(b, scope), expr(b, scope));
        case 1: return op(kBinary[pick(14)], tuple(expr(b, scope), expr(b, scope)));
        case 2: return op(kUnary[pick(4)], expr(b, scope));
        case 3: return op(chance(50) ? IROpCode::And : IROpCode::Or, expr(b, scope), expr(b, scope));
        case 4: return op(IROpCode::NullCoalesce, expr(b, scope), expr(b, scope));
        case 5: return chance(50) ? IR::make_list(exprs(pick(3), b, scope)) : IR::make_tuple(exprs(pick(3), b, scope));
        case 6: return IR::make_op(chance(50) ? IROpCode::ListLiteral : IROpCode::SetLiteral, exprs(pick(3), b, scope));
        case 7: return op(IROpCode::DictLiteral, list(str("k"), expr(b, scope)), tuple(expr(b, scope), num(1)));
        case 8: {
            std::vector<morvel::ir::DictEntry> entries;
            entries.push_back({expr(b, scope), expr(b, scope)});
            return IR::make_dict(std::move(entries));
        }
        // The parts are a string and a tuple. A bare name as a part is read differently by the two
        // compilers and has its own row in the second test.
        case 9: return op(IROpCode::Fstring, str("x="), tuple(expr(b, scope), num(pick(3)), chance(50) ? none() : str(">3")));
        case 10: return op(IROpCode::GetAttr, expr(b, scope), str("attr"));
        // The index comes from expr, which makes no slice node; the compilers differ on that form.
        // Slicing is covered by the Slice operator in the next case.
        case 11: return op(IROpCode::GetItem, expr(b, scope), expr(b, scope));
        case 12: return op(IROpCode::Slice, expr(b, scope), none(), num(1));
        case 13: return call(name_node(any(scope.readable)), expr(b, scope));
        case 14: return call(op(IROpCode::GetAttr, expr(b, scope), str("m")), expr(b, scope));
        case 15: return call_kw(name_node("f"), exprs(pick(2), b, scope), chance(50) ? "key" : "k", expr(b, scope));
        case 16: return tail_call(name_node("g"), expr(b, scope));
        case 17: {
            Scope inner = function_scope(scope);
            // The parameters are built in a statement of their own because params adds their names
            // to inner, and the body must see them. As two arguments of one call they could be
            // evaluated in either order.
            IR parameter_list = params(inner);
            return lambda(std::move(parameter_list), body(b, inner));
        }
        case 18: return op(IROpCode::Broadcast, expr(b, scope), name_node("f"), chance(50) ? none() : expr(b, scope),
                           boolean(chance(50)));
        case 19:
            // A second operand is passed each time, if need be as none(), because the compilers
            // differ on the operator with a single operand.
            return op(chance(50) ? IROpCode::NdMap : IROpCode::NdRecursion, expr(b, scope),
                      chance(30) ? none() : expr(b, scope));
        case 20:
            if (chance(50)) return if_else(expr(b, scope), expr(b, scope), body(b, scope));
            return if_only(expr(b, scope), expr(b, scope));
        default: return op(IROpCode::TypeOf, expr(b, scope));
        }
    }

    // Builds a block of none, one or two statements. The budget is passed on unchanged, and
    // statement lowers it before it builds further blocks, which is what ends the recursion
    // between the two.
    IR body(int budget, Scope& scope) {
        std::vector<IR> statements;
        int count = pick(3);
        for (int i = 0; i < count; ++i) statements.push_back(statement(budget, scope));
        return IR::make_op(IROpCode::OpBlock, std::move(statements));
    }

    // The scope is shared by reference with the code around the loop, so the depth has to be
    // lowered again; otherwise break and continue could be generated after the loop has ended.
    IR loop_body(int budget, Scope& scope) {
        ++scope.loop_depth;
        IR node = body(budget, scope);
        --scope.loop_depth;
        return node;
    }

    IR statement(int budget, Scope& scope) {
        int b = budget - 1;
        if (budget <= 0) return expr(0, scope);
        switch (pick(24)) {
        case 0:
        case 1: return assign(any(scope.assignable), expr(b, scope));
        case 2: return op(IROpCode::SetLocals, tuple(id(any(scope.assignable)), id(any(scope.assignable))), expr(b, scope),
                          expr(b, scope));
        case 3: return op(IROpCode::SetLocals, tuple(id(any(scope.assignable)), id(any(scope.assignable))), expr(b, scope));
        case 4: return op(IROpCode::SetLocals, tuple(id(any(scope.assignable)), star(any(scope.assignable))), expr(b, scope));
        case 5: return op(IROpCode::SetAttr, expr(b, scope), str("attr"), expr(b, scope));
        case 6: return op(IROpCode::SetItem, expr(b, scope), expr(b, scope), expr(b, scope));
        case 7: return while_loop(expr(b, scope), loop_body(b, scope));
        case 8: {
            std::vector<IR> range_args;
            range_args.push_back(expr(b, scope));
            if (chance(50)) range_args.push_back(num(pick(9)));
            // A step is added only once a stop is there, as the arguments are positional. It runs
            // from -3 to 3 as a number, or is a negation of 0 to 2. A step of 0 does no harm,
            // because these programs are compiled and not run.
            if (range_args.size() == 2 && chance(50))
                range_args.push_back(chance(50) ? num(pick(7) - 3) : op(IROpCode::Neg, num(pick(3))));
            return for_loop(id(any(scope.assignable)), range_call(std::move(range_args)), loop_body(b, scope));
        }
        case 9: {
            IR target = chance(50) ? id(any(scope.assignable))
                                   : tuple(id(any(scope.assignable)), star(any(scope.assignable)));
            return for_loop(std::move(target), expr(b, scope), loop_body(b, scope));
        }
        case 10:
            // Outside a loop of the same function the draw turns into an expression, so no jump is
            // generated without a target.
            if (scope.loop_depth > 0) return chance(50) ? brk() : cont();
            return expr(b, scope);
        case 11: {
            std::vector<IR> handlers;
            int count = pick(3);
            for (int i = 0; i < count; ++i)
                handlers.push_back(handler(chance(70) ? list(str(chance(50) ? "E" : "KeyError")) : list(),
                                           chance(50) ? str(any(scope.assignable)) : none(), body(b, scope)));
            // The handlers go into a List even when there are none. A Tuple of handlers is one of
            // the listed differences.
            return try_stmt(body(b, scope), IR::make_list(std::move(handlers)), chance(50) ? none() : body(b, scope));
        }
        case 12: {
            Scope inner = function_scope(scope);
            IR parameter_list = params(inner);
            return fn_def(numbered("f", functions_++), std::move(parameter_list), body(b, inner));
        }
        case 13:
            if (scope.function_depth > 0) return chance(50) ? ret(expr(b, scope)) : ret();
            return expr(b, scope);
        case 14: return chance(50) ? op(IROpCode::OpRaise, expr(b, scope)) : op(IROpCode::OpRaise);
        case 15: return body(b, scope);
        case 16:
        case 17: {
            std::vector<IR> branches;
            int count = 1 + pick(2);
            for (int i = 0; i < count; ++i) branches.push_back(tuple(expr(b, scope), body(b, scope)));
            // Both forms pass the branches as one List of Tuple pairs, the second with an else
            // body after it. Pairs written as a TupleLiteral operation, or a plain operand in
            // place of the List, would bring in listed differences.
            if (chance(50)) return IR::make_op(IROpCode::OpIf, morvel::ir::node_list(IR::make_list(std::move(branches))));
            return op(IROpCode::OpIf, IR::make_list(std::move(branches)), body(b, scope));
        }
        case 18: return struct_definition(b, scope);
        case 19: return trait_enum_or_union(b, scope);
        case 20:
        case 21: return match_node(b, scope);
        default: return expr(b, scope);
        }
    }

    IR fields(int budget, Scope& scope) {
        std::vector<IR> items;
        int count = pick(3);
        for (int i = 0; i < count; ++i) {
            IR value = chance(50) ? expr(budget, scope) : none();
            // The flag is taken from the value itself and not from the draw, since expr can also
            // return a None leaf. That way the flag and the value agree in each field.
            bool has_default = !value.is(morvel::ir::IRKind::None);
            items.push_back(tuple(str(numbered("f", i)), boolean(has_default), std::move(value)));
        }
        return IR::make_tuple(std::move(items));
    }

    // Takes the scope as const because a method adds names only to its own inner scope. About one
    // method in four has none() where the others have a lambda.
    IR methods(int budget, const Scope& scope) {
        std::vector<IR> items;
        int count = pick(3);
        for (int i = 0; i < count; ++i) {
            if (chance(25)) {
                items.push_back(tuple(str(numbered("m", i)), none(), boolean(chance(50))));
                continue;
            }
            Scope inner = function_scope(scope);
            IR parameter_list = params(inner);
            items.push_back(tuple(str(numbered("m", i)), lambda(std::move(parameter_list), body(budget, inner)),
                                  boolean(chance(30))));
        }
        return IR::make_list(std::move(items));
    }

    IR struct_definition(int budget, Scope& scope) {
        std::vector<IR> args;
        args.push_back(str(numbered("S", pick(3))));
        args.push_back(fields(budget, scope));
        // Covers the argument lists of two to five entries. The places are positional, so a form
        // with methods has to fill the two before them, with an empty list or none() where there
        // is nothing to say.
        switch (pick(4)) {
        case 0: break;
        case 1: args.push_back(chance(50) ? list(str("T")) : str("B")); break;
        case 2:
            args.push_back(list(str("T")));
            args.push_back(chance(50) ? none() : list(str("B")));
            break;
        default:
            args.push_back(chance(50) ? list() : list(str("T")));
            args.push_back(chance(50) ? none() : list(str("B")));
            args.push_back(methods(budget, scope));
        }
        return IR::make_op(IROpCode::OpStruct, std::move(args));
    }

    IR trait_enum_or_union(int budget, Scope& scope) {
        switch (pick(3)) {
        case 0: {
            std::vector<IR> args;
            args.push_back(str("T"));
            args.push_back(chance(50) ? list() : list(str("U")));
            args.push_back(fields(budget, scope));
            if (chance(50)) args.push_back(methods(budget, scope));
            return IR::make_op(IROpCode::TraitDef, std::move(args));
        }
        case 1: return op(IROpCode::EnumDef, str("E"), chance(50) ? tuple(str("A"), str("B")) : tuple());
        default:
            return op(IROpCode::UnionDef, str("U"), list(str("T")),
                      list(tuple(str("V"), list(tuple(str("x"), str("int")), str("y"))), tuple(str("W"), list())));
        }
    }

    IR pattern(int depth, Scope& scope) {
        // From depth 3 on only the four kinds without children can be drawn, which ends the
        // recursion. Names that a pattern binds come from the assignable list like other targets,
        // so a match also keeps to names of its own function.
        switch (depth > 2 ? pick(4) : pick(8)) {
        case 0: return IR::pattern_wildcard();
        case 1: return IR::make_pattern_var(chance(80) ? any(scope.assignable) : "_");
        case 2: return IR::make_pattern_literal(chance(50) ? num(pick(3)) : op(IROpCode::Neg, num(pick(3))));
        case 3: return IR::make_pattern_enum("E", "A");
        case 4: return IR::make_pattern_or(morvel::ir::node_list(pattern(depth + 1, scope), pattern(depth + 1, scope)));
        case 5: {
            std::vector<IR> elements;
            int count = 1 + pick(3);
            // -1 matches no index, so the tuple has no star element; otherwise exactly one
            // position gets it.
            int star = chance(40) ? pick(count) : -1;
            for (int i = 0; i < count; ++i)
                elements.push_back(i == star ? star_element(chance(70) ? any(scope.assignable) : "_")
                                             : pattern(depth + 1, scope));
            return IR::make_pattern_tuple(std::move(elements));
        }
        default: {
            morvel::ir::PatternStructNode node{"P", chance(50) ? std::optional<std::string>("V") : std::nullopt, {}};
            int count = pick(3);
            for (int i = 0; i < count; ++i) node.fields.push_back(any(scope.assignable));
            return IR::make_pattern_struct(std::move(node));
        }
        }
    }

    static IR star_element(const std::string& name) { return tuple(str("*"), str(name)); }

    IR match_node(int budget, Scope& scope) {
        std::vector<IR> cases;
        int count = pick(4);
        for (int i = 0; i < count; ++i) {
            IR guard = chance(30) ? expr(budget, scope) : none();
            IR p = pattern(0, scope);
            cases.push_back(tuple(std::move(p), std::move(guard), body(budget, scope)));
        }
        IR node = op(IROpCode::OpMatch, expr(budget, scope), IR::make_list(std::move(cases)));
        // Its value used by an assignment, or left as a statement's.
        return chance(50) ? assign(any(scope.assignable), std::move(node)) : std::move(node);
    }

    std::mt19937 rng_;
    // Counts over the whole program and not per scope, so each definition gets a name of its own
    // and does not rebind one that enclosing code knows.
    int functions_ = 0;
};

TEST(CompilerDifferential, GeneratedProgramsCompileAlikeInBothCompilers) {
    for (uint32_t seed = 1; seed <= 2000; ++seed) {
        IR program = ProgramGenerator(seed).make();
        auto found = differences(program);
        // The streamed message is evaluated only when the expectation fails, so front() is not
        // reached on an empty list.
        EXPECT_TRUE(found.empty()) << "seed " << seed << ": " << found.front();
    }
}

// Each listed difference, shown on a program that differs in that choice and nowhere else: the
// comparison reports exactly the expected problems (their beginnings).
TEST(CompilerDifferential, EachListedDifferenceAppearsWhereItsChoiceApplies) {
    struct Case {
        const char* difference;
        std::function<IR()> make;
        std::vector<std::string> expected;
    };
    // The expected beginnings stand in the order in which compare_code reports: names, then the
    // line table, then the code. "code" appears when the instruction counts differ, "instruction
    // 2" when the counts agree and the third instruction is the first to differ.
    std::vector<Case> cases = {
        {"write-through of names the enclosing code knows",
         [] { return program(assign("z", num(0)), fn_def("f", list(), assign("z", num(1)))); },
         {"<module>/f: names", "<module>/f: instruction 2"}},
        {"a non-list if operand as one branch", [] { return op(IROpCode::OpIf, num(1), num(2)); },
         {"<module>: constant 0: None vs 2"}},
        {"if branch pairs of List or Tuple only",
         [] { return op(IROpCode::OpIf, list(op(IROpCode::TupleLiteral, ref("c"), num(1)))); },
         {"<module>: names", "<module>: line table", "<module>: code"}},
        {"slice index as three values", [] { return op(IROpCode::GetItem, ref("x"), IR::make_slice(num(1), none(), none())); },
         {"<module>: line table", "<module>: code"}},
        {"narrow try reading", [] { return try_stmt(num(1), tuple(handler(list(str("E")), none(), num(2))), none()); },
         {"<module>: line table", "<module>: code"}},
        {"ND operator with one operand", [] { return op(IROpCode::NdRecursion, ref("f")); },
         {"<module>: names", "<module>: line table", "<module>: code"}},
        {"parameter pairs of List or Tuple only",
         [] { return program(fn_def("f", list(op(IROpCode::TupleLiteral, id("a"), num(1))), num(0))); },
         {"<module>/f: counts", "<module>/f: varnames", "<module>/f: defaults"}},
        {"f-string name parts", [] { return op(IROpCode::Fstring, ref("x")); }, {"<module>: constant 0: x vs "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.difference);
        auto found = differences(c.make());
        // Equal sizes are required before the loop indexes both lists. As an ASSERT it leaves the
        // whole test, so the rows after a failing one are not run.
        ASSERT_EQ(found.size(), c.expected.size()) << (found.empty() ? std::string("none") : found.front());
        // rfind with start position 0 can match only at the beginning, which makes this a prefix
        // test: the result is 0 on a match and npos otherwise.
        for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].rfind(c.expected[i], 0), 0u) << found[i];
    }
    // Pool sharing is the comparison's one allowance: the same code, fewer standalone entries.
    for (auto make : std::vector<std::function<IR()>>{
             [] { return program(str("s"), str("s")); },
             [] { return program(real(std::nan("")), real(-std::nan(""))); },
             [] { return program(call_kw(ref("f"), {}, "k", num(1)), call_kw(ref("f"), {}, "k", num(2))); }}) {
        IR program = make();
        EXPECT_TRUE(differences(program).empty());
        // Each program repeats exactly one shareable constant: a string, a NaN (once with its sign
        // flipped) or the keyword tuple for "k". The engine's pool is therefore one entry longer,
        // while the differing values 1 and 2 of the last program remain separate in both.
        EXPECT_EQ(compile_engine(program)->constants().size(), compile_standalone(program)->constants().size() + 1);
    }
}

}  // namespace compiler_differential_test
