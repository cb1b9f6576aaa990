// The _zolt extension module. Its exec slot adds every class, function and constant of the
// engine in one fixed order; __all__ follows that order, and the first failing step fails the
// import. Each subsystem adds its row here when its classes land.
#include <Python.h>

#include "engine/config/config_manager.h"
#include "engine/config/py_name_errors.h"
#include "engine/freeze/py_freeze.h"
#include "engine/freeze/py_frozen_namespace.h"
#include "engine/freeze/py_morvel_runtime.h"
#include "engine/loader/module_namespace.h"
#include "engine/loader/py_import_loader.h"
#include "engine/pipeline/process_input.h"
#include "engine/pipeline/py_pipeline.h"
#include "engine/policy/py_module_policy.h"
#include "engine/pragma/pragma_registration.h"
#include "engine/standalone_builtins.h"
#include "engine/weird_log/py_weird_log.h"
#include "engine/workers/py_worker.h"
#include "exec/tree/closure_scope.h"
#include "exec/tree/context_base.h"
#include "exec/tree/function_objects.h"
#include "exec/tree/registry/registry.h"
#include "exec/tree/scope.h"
#include "exec/tree/tail_call.h"
#include "frontend/py_tree_sitter_parser.h"
#include "host/py_native_plugin_fn.h"
#include "host/py_native_plugin_object.h"
#include "host/py_vm_context.h"
#include "host/python/py_vm.h"
#include "host/vm_function.h"
#include "ir/python/py_call_nodes.h"
#include "ir/python/py_ir_json_functions.h"
#include "ir/python/py_ir_node.h"
#include "ir/python/py_name_nodes.h"
#include "ir/python/py_op.h"
#include "ir/python/py_patterns.h"
#include "bytecode/exported_constants.h"
#include "bytecode/python/py_code_object.h"
#include "compiler/python/py_compiler.h"
#include "cfg/python/py_control_flow_graph.h"
#include "debug/python/debug_registration.h"
#include "debug/python/py_debug_command.h"
#include "objects/meta/morvel_meta.h"
#include "objects/nd/nd_declaration.h"
#include "objects/nd/nd_future.h"
#include "objects/nd/nd_parallel.h"
#include "objects/nd/nd_scheduler.h"
#include "objects/nd/nd_vm_decl.h"
#include "objects/nd/nd_vm_recur.h"
#include "objects/types/py_enum_variant.h"
#include "objects/types/py_method_objects.h"
#include "objects/types/py_struct_proxy.h"
#include "objects/types/py_struct_type.h"
#include "objects/types/py_trait_registry.h"
#include "objects/types/py_union_type.h"
#include "objects/types/struct_proxy_conversion.h"
#include "python/module.h"
#include "python/registration.h"
#include "syntax/py_source_map.h"
#include "syntax/py_tree_node.h"

namespace {

using morvel::py::module_add;
using morvel::py::module_add_type;

int add_opcodes(PyObject* module) {
    PyObject* dict = PyDict_New();
    if (dict == nullptr) return -1;
    for (const auto& op : morvel::engine::kExportedOpcodes) {
        PyObject* number = PyLong_FromLong(op.number);
        int rc = number == nullptr ? -1 : PyDict_SetItemString(dict, op.name, number);
        Py_XDECREF(number);
        if (rc < 0) {
            Py_DECREF(dict);
            return -1;
        }
    }
    return module_add(module, "OPCODES", dict);
}

int add_jit_pure_builtins(PyObject* module) {
    constexpr Py_ssize_t count = sizeof(morvel::engine::kJitPureBuiltins) / sizeof(const char*);
    PyObject* tuple = PyTuple_New(count);
    if (tuple == nullptr) return -1;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* name = PyUnicode_FromString(morvel::engine::kJitPureBuiltins[i]);
        if (name == nullptr) {
            Py_DECREF(tuple);
            return -1;
        }
        PyTuple_SET_ITEM(tuple, i, name);
    }
    return module_add(module, "JIT_PURE_BUILTINS", tuple);
}

// Function words cross into Python as VMFunction objects from the first conversion on.
int add_vm_function(PyObject* module) {
    morvel::hosts::install_vm_function_forms();
    morvel::engine::install_standalone_builtins();
    return module_add_type<morvel::hosts::VMFunction>(module);
}

// Enum symbols cross into Python as MorvelEnumVariant objects from the first conversion on.
int add_enum_variant(PyObject* module) {
    morvel::types::install_enum_variant_forms();
    return module_add_type<morvel::types::MorvelEnumVariant>(module);
}

// Struct words cross into Python as MorvelStruct proxies from the first conversion on.
int add_morvel_struct(PyObject* module) {
    morvel::types::install_struct_word_forms();
    return module_add_type<morvel::types::MorvelStruct>(module);
}

// Proxies made by calling a struct type find its static methods.
int add_struct_type(PyObject* module) {
    morvel::types::install_struct_type_lookups();
    return module_add_type<morvel::types::MorvelStructType>(module);
}

// Nested code in constant pools is read through the CodeObject class from the start.
int add_code_object(PyObject* module) {
    morvel::compiler::install_code_object_lookups();
    return module_add_type<morvel::compiler::PythonCodeObject>(module);
}

using RegistrationStep = int (*)(PyObject* module);

constexpr RegistrationStep kRegistration[] = {
    module_add_type<morvel::hosts::PyVM>,
    module_add_type<morvel::hosts::PyVMContext>,
    module_add_type<morvel::scope::Scope>,
    module_add_type<morvel::ir::Op>,
    module_add_type<morvel::registry::Registry>,
    module_add_type<morvel::compiler::PythonCompiler>,
    add_code_object,
    module_add_type<morvel::frontend::TreeSitterParser>,
    module_add_type<morvel::frontend::TreeNode>,
    morvel::scope::register_function_classes,
    add_vm_function,
    module_add_type<morvel::scope::ClosureScope>,
    morvel::ir::register_pattern_classes,
    add_enum_variant,
    module_add_type<morvel::types::MorvelUnionType>,
    add_morvel_struct,
    add_struct_type,
    module_add_type<morvel::types::SuperProxy>,
    module_add_type<morvel::types::MorvelMethod>,
    module_add_type<morvel::types::BoundMorvelMethod>,
    module_add_type<morvel::types::TraitRegistry>,
    module_add_type<morvel::ir::RefObject>,
    module_add_type<morvel::scope::TailCall>,
    module_add_type<morvel::meta::MorvelMeta>,
    module_add_type<morvel::engine::FrozenNamespace>,
    morvel::engine::add_build_nd_function,
    morvel::engine::add_build_runtime_function,
    module_add_type<morvel::nd::NDState>,
    module_add_type<morvel::nd::NDFuture>,
    module_add_type<morvel::nd::NDRecur>,
    module_add_type<morvel::nd::NDScheduler>,
    module_add_type<morvel::nd::NDDeclaration>,
    module_add_type<morvel::nd::NDVmDecl>,
    module_add_type<morvel::nd::NDVmRecur>,
    module_add_type<morvel::nd::NDParallelDecl>,
    module_add_type<morvel::nd::NDParallelRecur>,
    morvel::scope::register_function_pickle_functions,
    morvel::engine::register_name_error_functions,
    morvel::engine::pragma::add_pragma_directives_function,
    module_add_type<morvel::engine::Pipeline>,
    module_add_type<morvel::engine::loader::ImportLoader>,
    module_add_type<morvel::engine::loader::ModuleNamespace>,
    module_add_type<morvel::hosts::NativePluginFn>,
    module_add_type<morvel::hosts::NativePluginObject>,
    module_add_type<morvel::ir::IRNode>,
    morvel::engine::pragma::register_pragma_classes,
    morvel::ir::register_node_classes,
    morvel::ir::register_ir_json_functions,
    morvel::engine::register_pipeline_module_items,
    morvel::cfg::add_cfg_submodule,
    morvel::debug::add_debug_command_classes,
    module_add_type<morvel::frontend::PySourceMap>,
    morvel::debug::add_debug_text_functions,
    module_add_type<morvel::engine::policy::ModulePolicy>,
    morvel::engine::config::register_config_module_items,
    morvel::engine::register_freeze_module_items,
    morvel::engine::register_worker_items,
    module_add_type<morvel::scope::ContextBase>,
    module_add_type<morvel::engine::MorvelRuntime>,
    morvel::debug::add_debug_classes,
    morvel::engine::weird_log::register_weird_log_module_items,
    add_opcodes,
    add_jit_pure_builtins,
};

int zolt_exec(PyObject* module) {
    for (RegistrationStep step : kRegistration) {
        if (step(module) < 0) return -1;
    }
    return 0;
}

morvel::py::ModuleShell zolt_module{"_zolt", "Python module definition.", zolt_exec};

}  // namespace

// Starts the functions of cmake/hot_functions.txt that the first 1 MB block of the file has no room
// for (cmake/HotCode.cmake): they sit last in the code, from a 1 MB boundary of the file (filler
// before the mark, cmake/link_near_data.py), and the read-only data start-up reads follows them in
// the same block. A freshly written file sits in the page cache in blocks of that size and a fault
// maps its whole block, so code and data there cost one block, not two.
asm(".pushsection .text.morvel_near_data,\"ax\",@progbits\n"
    ".balign 16\n"
    "morvel_near_data:\n"
    "int3\n"
    ".popsection");
extern "C" const char morvel_near_data[];

PyMODINIT_FUNC PyInit__zolt() {
    // The reference keeps the link from dropping the datum; nothing reads it.
    asm volatile("" : : "r"(morvel_near_data));
    return zolt_module.init();
}
