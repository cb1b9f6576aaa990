// The member caches of struct instances: what a name resolves to in a type (fields before
// methods, methods before static methods, and which methods may run as plain frames), which
// entry a site keeps for the types it meets, and CallMethod, GetAttr and SetAttr giving the same
// results, errors and counts through a cached site as through the general path.
#include "struct_test_support.h"

#include "exec/vm/member_cache.h"
#include "host/vm_function.h"
#include "objects/types/struct_proxy_conversion.h"
#include "runtime/python_values.h"
#include "values/value_ops.h"

#include <string>
#include <utility>
#include <vector>

namespace vm_test {
namespace member_caches_test {

using morvel::compiler::MemberCache;
using morvel::types::StructDefinition;
using morvel::values::ObjectRef;
using morvel::values::StructType;
using morvel::vm::MemberKind;
using morvel::vm::VM;

class MemberCachesTest : public CountedTest {
protected:
    void SetUp() override {
        CountedTest::SetUp();
        morvel::hosts::install_vm_function_forms();
        morvel::types::install_struct_word_forms();
    }
};

Value i(int64_t n) { return Value::small_int(n); }

// A method table entry for a function object of compiled code, as struct definitions make them.
ObjectRef function_method(CodeRef code) {
    Value constant = code_constant(code);
    auto holder = morvel::vm::value_to_python(constant);
    EXPECT_TRUE(holder.ok());
    auto made = morvel::vm::function_word_forms().make_method(holder->get(), code, {}, nullptr);
    EXPECT_TRUE(made.ok());
    EXPECT_TRUE(morvel::values::value_drop(constant).ok());
    auto ref = ObjectRef::from_owned(made.ok() ? made->release() : nullptr);
    EXPECT_TRUE(ref.ok());
    return ref.ok() ? std::move(*ref) : ObjectRef();
}

// (self, x) => self.<field> * factor + x, named `name`.
CodeRef field_times_ten(const std::string& name, const std::string& field, int64_t factor = 10) {
    Assembler m(name);
    m.params(2);
    m.load_local("self").op(OpCode::GetAttr, m.name(field)).load_int(factor).op(OpCode::Mul);
    m.load_local("x").op(OpCode::Add).op(OpCode::Return);
    return m.build();
}

// (x) => x + 1000
CodeRef plus_thousand() {
    Assembler m("plus_thousand");
    m.params(1);
    m.load_local("x").load_int(1000).op(OpCode::Add).op(OpCode::Return);
    return m.build();
}

TEST_F(MemberCachesTest, names_resolve_to_fields_then_methods_then_static_methods) {
    Assembler with_default("with_default");
    with_default.params(2).defaults({i(1)});
    with_default.load_local("self").op(OpCode::Return);
    Assembler with_rest("with_rest");
    with_rest.params(1).local("rest");
    with_rest.vararg(1).load_local("self").op(OpCode::Return);
    Assembler reads_super("reads_super");
    reads_super.params(1).load_scope("super").op(OpCode::Return);

    StructType type("T", {"a", "shadowed"});
    type.methods.insert_or_assign("shadowed", function_method(field_times_ten("shadowed", "a")));
    type.methods.insert_or_assign("plain", function_method(field_times_ten("plain", "a")));
    type.methods.insert_or_assign("with_default", function_method(with_default.build()));
    type.methods.insert_or_assign("with_rest", function_method(with_rest.build()));
    type.methods.insert_or_assign("reads_super", function_method(reads_super.build()));
    type.methods.insert_or_assign("not_compiled", python_method("lambda self: 1"));
    type.methods.insert_or_assign("through_vm_code", code_method(plus_thousand()));
    type.methods.insert_or_assign("both", function_method(field_times_ten("both", "a")));
    type.static_methods.insert_or_assign("both", function_method(plus_thousand()));
    type.static_methods.insert_or_assign("make", function_method(plus_thousand()));

    struct Case {
        const char* name;
        MemberKind kind;
        uint32_t position;
    };
    const Case cases[] = {
        {"a", MemberKind::Field, 0},
        {"shadowed", MemberKind::Field, 1},  // a field shadows the method of its name
        {"plain", MemberKind::Method, 2},
        {"both", MemberKind::Method, 2},     // a method shadows the static method
        {"make", MemberKind::StaticMethod, 1},
        {"with_default", MemberKind::General, 0},
        {"with_rest", MemberKind::General, 0},
        {"reads_super", MemberKind::General, 0},
        {"not_compiled", MemberKind::General, 0},
        {"through_vm_code", MemberKind::General, 0},
        {"absent", MemberKind::General, 0},
    };
    for (const Case& c : cases) {
        const auto entry = morvel::vm::resolve_member(type, c.name);
        EXPECT_EQ(entry.type_serial, type.serial) << c.name;
        EXPECT_EQ(morvel::vm::member_kind(entry), c.kind) << c.name;
        if (c.kind != MemberKind::General) {
            EXPECT_EQ(entry.position, c.position) << c.name;
        }
        EXPECT_EQ(entry.code != nullptr,
                  c.kind == MemberKind::Method || c.kind == MemberKind::StaticMethod) << c.name;
    }
}

TEST_F(MemberCachesTest, a_site_keeps_the_last_two_types_and_a_new_serial_is_a_miss) {
    StructType a("A", {"x", "y"});
    StructType b("B", {"y"});
    StructType c("C", {"z", "w", "y"});
    EXPECT_NE(a.serial, b.serial);
    EXPECT_NE(b.serial, c.serial);
    const StructType copy = a;  // same fields, same methods: the same serial serves
    EXPECT_EQ(copy.serial, a.serial);

    MemberCache cache;
    auto position = [&cache](const StructType& type) -> int64_t {
        const auto& entry = morvel::vm::member_entry_miss(cache, "y", type);
        EXPECT_EQ(entry.type_serial, type.serial) << type.name;
        return morvel::vm::member_kind(entry) == MemberKind::Field ? static_cast<int64_t>(entry.position) : -1;
    };
    EXPECT_EQ(position(a), 1);
    EXPECT_EQ(position(b), 0);
    EXPECT_EQ(cache.entries[0].type_serial, b.serial);
    EXPECT_EQ(cache.entries[1].type_serial, a.serial);
    // A, B, A: the second entry answers without a new resolution taking its place.
    EXPECT_EQ(position(a), 1);
    EXPECT_EQ(cache.entries[0].type_serial, b.serial);
    EXPECT_EQ(cache.entries[1].type_serial, a.serial);
    // A third type pushes the older one out.
    EXPECT_EQ(position(c), 2);
    EXPECT_EQ(cache.entries[0].type_serial, c.serial);
    EXPECT_EQ(cache.entries[1].type_serial, b.serial);

    // A record whose fields change takes a new serial, and the site resolves the name again.
    c.fields.erase(c.fields.begin());
    c.field_names.erase(c.field_names.begin());
    c.renew_serial();
    EXPECT_EQ(position(c), 1);
    c.fields.clear();
    c.field_names.clear();
    c.renew_serial();
    EXPECT_EQ(position(c), -1);
}

// The loop's roads prove an instance's type by the serial its slot keeps: a site serves the
// types it met in turn, a slot whose type index names no type is left to the general path, and
// one that keeps no serial (0) is answered through its type past the first entry.
TEST_F(MemberCachesTest, a_slot_proves_its_type_by_the_serial_it_keeps) {
    morvel::values::StructRegistry registry;
    morvel::values::struct_registry_add_type(registry, {"A", {"x", "y"}});
    morvel::values::struct_registry_add_type(registry, {"B", {"y"}});
    auto alloc = [&registry](uint32_t type, std::vector<Value> fields) {
        auto handle = morvel::values::struct_registry_alloc(registry, type, std::move(fields));
        EXPECT_TRUE(handle.ok());
        return handle.ok() ? *handle : 0;
    };
    const uint32_t a = alloc(0, {i(1), i(2)});
    const uint32_t b = alloc(1, {i(3)});
    const uint32_t past = alloc(2, {i(4)});
    Assembler m;
    const uint32_t y = m.name("y");
    m.params(1).load_local("p").op(OpCode::GetAttr, y).op(OpCode::Return);
    CodeRef code = m.build();
    auto read = [&](uint32_t handle) -> int64_t {
        Value field;
        if (!morvel::vm::slot_field(*code, y, registry, &registry.slots[handle], field)) return -1;
        return field.as_int();
    };
    EXPECT_EQ(read(a), 2);
    EXPECT_EQ(read(b), 3);
    EXPECT_EQ(read(a), 2);
    EXPECT_EQ(read(past), -1);
    EXPECT_EQ(morvel::vm::slot_member_entry(*code, y, registry, registry.slots[past]), nullptr);
    registry.slots[a].type_serial = 0;
    EXPECT_EQ(read(a), 2) << "through the type, past the first entry";
    EXPECT_EQ(morvel::vm::live_slot(registry, Value::struct_slot(past + 1)), nullptr);
    for (uint32_t handle : {a, b, past}) ASSERT_TRUE(morvel::values::struct_registry_decref(registry, handle).ok());
    EXPECT_EQ(morvel::vm::live_slot(registry, Value::struct_slot(a)), nullptr) << "a freed slot";
}

// Runs `receiver.<method>(5)` for each instance in turn through one CallMethod site, with the
// instance's field `a` set to 3 + its place in the list, and returns the results in a list.
struct SiteRun {
    std::vector<Value> results;
    std::vector<std::string> errors;
};

SiteRun call_at_one_site(VM& vm, TestHost& host, const std::vector<uint32_t>& types, const std::string& method) {
    Assembler code;
    code.params(1).load_local("receiver").load_int(5);
    code.op(OpCode::CallMethod, (code.name(method) << 16) | 1).op(OpCode::Halt);
    CodeRef site = code.build();
    SiteRun run_result;
    for (size_t k = 0; k < types.size(); ++k) {
        std::vector<Value> fields;
        fields.push_back(i(3 + static_cast<int64_t>(k)));
        auto slot = morvel::values::struct_registry_alloc(vm.structs(), types[k], std::move(fields));
        EXPECT_TRUE(slot.ok());
        auto result = run(vm, host, site, {Value::struct_slot(slot.ok() ? *slot : 0)});
        if (result.ok()) {
            run_result.results.push_back(*result);
        } else {
            run_result.errors.push_back(result.error().message());
        }
    }
    return run_result;
}

TEST_F(MemberCachesTest, one_call_site_serves_several_types_inherited_and_overridden_methods) {
    VM vm;
    TestHost host;
    StructDefinition base;
    base.name = "Base";
    base.fields.emplace_back("a");
    base.methods.insert_or_assign("m", function_method(field_times_ten("m", "a")));
    base.static_methods.insert_or_assign("s", function_method(plus_thousand()));
    RegisteredType base_type = register_struct(vm, std::move(base));
    StructDefinition inherits;
    inherits.name = "Inherits";
    inherits.bases.push_back("Base");
    RegisteredType inherits_type = register_struct(vm, std::move(inherits));
    StructDefinition overrides;
    overrides.name = "Overrides";
    overrides.bases.push_back("Base");
    overrides.methods.insert_or_assign("m", function_method(field_times_ten("m", "a", 100)));
    overrides.static_methods.insert_or_assign("s", python_method("lambda x: x * 2"));
    RegisteredType overrides_type = register_struct(vm, std::move(overrides));

    // Base, Inherits, Base, Overrides, Inherits, Overrides; field a is 3, 4, 5, 6, 7, 8.
    const std::vector<uint32_t> order = {base_type.index,      inherits_type.index, base_type.index,
                                         overrides_type.index, inherits_type.index, overrides_type.index};
    SiteRun methods = call_at_one_site(vm, host, order, "m");
    ASSERT_TRUE(methods.errors.empty()) << methods.errors.front();
    const std::vector<Value> expected_methods = {i(35), i(45), i(55), i(605), i(75), i(805)};
    EXPECT_EQ(methods.results, expected_methods);
    // The static method of Overrides is a Python callable: the general path calls it.
    SiteRun statics = call_at_one_site(vm, host, order, "s");
    ASSERT_TRUE(statics.errors.empty()) << statics.errors.front();
    const std::vector<Value> expected_statics = {i(1005), i(1005), i(1005), i(10), i(1005), i(10)};
    EXPECT_EQ(statics.results, expected_statics);
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);
    EXPECT_TRUE(vm.call_stack.empty());
    release(vm, base_type.object);
    release(vm, inherits_type.object);
    release(vm, overrides_type.object);
}

TEST_F(MemberCachesTest, a_cached_site_fails_as_the_general_path_does) {
    VM vm;
    TestHost host;
    StructDefinition cached;
    cached.name = "Cached";
    cached.fields.emplace_back("a");
    cached.methods.insert_or_assign("m", function_method(field_times_ten("m", "a")));
    RegisteredType cached_type = register_struct(vm, std::move(cached));
    StructDefinition general;
    general.name = "General";
    general.fields.emplace_back("a");
    general.methods.insert_or_assign("m", code_method(field_times_ten("m", "a")));
    RegisteredType general_type = register_struct(vm, std::move(general));

    // Warm the site with both types, then fill the frame stack: both report FrameOverflow.
    const std::vector<uint32_t> both = {cached_type.index, general_type.index};
    SiteRun warm = call_at_one_site(vm, host, both, "m");
    ASSERT_TRUE(warm.errors.empty()) << warm.errors.front();
    EXPECT_EQ(warm.results, (std::vector<Value>{i(35), i(45)}));
    const uint64_t limit = vm.frame_depth_limit;
    vm.frame_depth_limit = 0;
    SiteRun full = call_at_one_site(vm, host, both, "m");
    vm.frame_depth_limit = limit;
    EXPECT_TRUE(full.results.empty());
    ASSERT_EQ(full.errors.size(), 2u);
    EXPECT_EQ(full.errors[0], full.errors[1]);
    EXPECT_EQ(full.errors[0], VMError::frame_overflow().message());
    // A missing name and a wrong argument count read the same on both.
    SiteRun missing = call_at_one_site(vm, host, both, "mm");
    ASSERT_EQ(missing.errors.size(), 2u);
    EXPECT_EQ(missing.errors[0], "'Cached' has no attribute 'mm'");
    EXPECT_EQ(missing.errors[1], "'General' has no attribute 'mm'");
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);
    EXPECT_TRUE(vm.call_stack.empty());
    release(vm, cached_type.object);
    release(vm, general_type.object);
}

TEST_F(MemberCachesTest, field_reads_and_writes_at_one_site_follow_each_type_and_keep_counts) {
    VM vm;
    TestHost host;
    StructDefinition first;
    first.name = "First";
    first.fields.emplace_back("v");
    first.fields.emplace_back("w");
    RegisteredType first_type = register_struct(vm, std::move(first));
    StructDefinition second;
    second.name = "Second";
    second.fields.emplace_back("w");
    RegisteredType second_type = register_struct(vm, std::move(second));

    // (receiver, value) => { receiver.w = value; receiver.w }, one SetAttr and one GetAttr site.
    Assembler code;
    code.params(2).load_local("receiver").load_local("value").op(OpCode::SetAttr, code.name("w"));
    code.load_local("receiver").op(OpCode::GetAttr, code.name("w")).op(OpCode::Halt);
    CodeRef site = code.build();

    std::vector<Value> kept;
    for (uint32_t type : {first_type.index, second_type.index, first_type.index, second_type.index}) {
        std::vector<Value> fields(type == first_type.index ? 2 : 1, Value::nil());
        auto slot = morvel::values::struct_registry_alloc(vm.structs(), type, std::move(fields));
        ASSERT_TRUE(slot.ok());
        const Value instance = Value::struct_slot(*slot);
        // The run's local takes one count; the test keeps the instance to look at it.
        ASSERT_TRUE(morvel::values::struct_registry_incref(vm.structs(), *slot).ok());
        // The stored value is a big integer, so a count that went astray shows in the tables.
        const int64_t n = static_cast<int64_t>(kept.size());
        auto result = run(vm, host, site, {instance, big(n)});
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_TRUE(is_big(*result, n));
        const std::vector<Value> fields_now = fields_of(vm, instance);
        ASSERT_FALSE(fields_now.empty());
        EXPECT_TRUE(is_big(fields_now.back(), n));
        if (type == first_type.index) {
            EXPECT_TRUE(fields_now.front().is_nil());
        }
        kept.push_back(*result);
        release(vm, instance);
    }
    for (Value v : kept) release(vm, v);
    EXPECT_EQ(morvel::values::struct_registry_live_count(vm.structs()), 0u);
    release(vm, first_type.object);
    release(vm, second_type.object);
}

}  // namespace member_caches_test
}  // namespace vm_test
