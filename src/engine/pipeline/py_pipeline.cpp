/*
 * Exposes Pipeline to Python as a class. Thin wrappers convert the arguments, call the pipeline
 * method and pass its Result through object_or_raise or done_or_raise, which turn a PipelineError
 * into a Python exception. The settings either go through a setter of the pipeline or are written
 * straight to its fields, to be read by a later analysis or run. The table in python_class ties
 * the wrappers to their Python names, so a new method needs both a wrapper and an entry there.
 */
#include "engine/pipeline/py_pipeline.h"

#include "engine/pipeline/py_pipeline_globals.h"
#include "ir/python/py_ir_node.h"
#include "runtime/script_error_crossing.h"

#include <cstdint>
#include <string>

namespace morvel::engine {

namespace {

// Leaves the Python error indicator set and returns the marker that a binding hands back for a
// raised exception. An interrupt returns early, without text and without a script error attached.
py::Raised raise_pipeline_error(const PipelineError& failure) {
    if (failure.cls == PipelineErrorClass::KeyboardInterrupt) {
        // Bare, as Python raises it for Ctrl-C: the text would only repeat the class name.
        PyErr_SetNone(PyExc_KeyboardInterrupt);
        return py::error_already_set();
    }
    PyObject* cls = failure.cls == PipelineErrorClass::SyntaxError ? PyExc_SyntaxError : PyExc_RuntimeError;
    py::raise(cls, failure.message);
    // Comes after the raise, because the script error and its places are attached to the exception
    // that is already set. Failures from before the run, such as a syntax error, carry none.
    if (failure.script_error) vm::attach_script_error(*failure.script_error, failure.places);
    return py::error_already_set();
}

// Takes the result by value so that the reference can be moved out to Python without another
// count.
py::PyResult<py::Ref> object_or_raise(Result<py::Ref, PipelineError> result) {
    if (!result) return raise_pipeline_error(result.error());
    return std::move(*result);
}

// For steps without a value: success reaches Python as None.
py::PyResult<void> done_or_raise(Result<void, PipelineError> result) {
    if (!result) return raise_pipeline_error(result.error());
    return {};
}

// True, False or None (required): 1, 0 or unset.
py::PyResult<semantic::Override> read_override(PyObject* forced) {
    // None is tested first because the bool conversion below is meant for True and False; it
    // stands for no override, so that the ordinary settings apply.
    if (forced == Py_None) return semantic::Override::Unset;
    py::Arg<bool> flag;
    if (!flag.load(forced)) {
        // Adds the argument's name to the conversion error that is already set, so that the caller
        // sees which argument was refused.
        py::name_argument_error("forced");
        return py::error_already_set();
    }
    return flag.get() ? semantic::Override::On : semantic::Override::Off;
}

// Makes only the parser; the VM and the host wait for the first call that needs them. The pipeline
// can be moved into the Python object because it holds its non-copyable executor by pointer.
py::PyResult<Pipeline> make_pipeline() { return Pipeline(); }

// The source arrives as a string of its own, so the views that the pipeline takes of it stay valid
// for the whole run, even when the run calls back into Python.
py::PyResult<py::Ref> execute(Pipeline& pipeline, std::string source) { return object_or_raise(pipeline.execute(source)); }
py::PyResult<py::Ref> execute_keeping_source(Pipeline& pipeline, std::string source) {
    return object_or_raise(pipeline.execute_keeping_source(source));
}
py::PyResult<py::Ref> execute_quiet(Pipeline& pipeline, std::string source) {
    return object_or_raise(pipeline.execute_quiet(source));
}
// Gives no value to Python; the IR stays in the pipeline for execute_prepared and the prepared-IR
// getters.
py::PyResult<void> prepare(Pipeline& pipeline, std::string source) { return done_or_raise(pipeline.prepare(source)); }
// Without an earlier successful prepare() this raises RuntimeError with the kNoPreparedIr text.
py::PyResult<py::Ref> execute_prepared(Pipeline& pipeline) { return object_or_raise(pipeline.execute_prepared()); }
// Goes through the checking mode of the front half, so a syntax error in the source raises
// SyntaxError here but RuntimeError from execute.
py::PyResult<void> check(Pipeline& pipeline, std::string source) { return done_or_raise(pipeline.check(source)); }

// Each warning as the tuple (code, message, start_byte, end_byte, level).
py::PyResult<py::Ref> check_warnings(Pipeline& pipeline, std::string source) {
    auto warnings = pipeline.check_warnings(source);
    if (!warnings) return raise_pipeline_error(warnings.error());
    // The list is made at its final length with empty slots, which the loop fills in order; a
    // source without warnings gives an empty list and not None.
    py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(warnings->size())));
    if (!list) return py::error_already_set();
    for (size_t i = 0; i < warnings->size(); ++i) {
        const semantic::AnalyzerWarning& warning = (*warnings)[i];
        // Each "s#" takes a pointer and a length, so the texts need no terminator. "K" reads an
        // unsigned long long from the variable arguments, so the offsets are cast to exactly that
        // type; a format change must keep the casts in step.
        PyObject* item = Py_BuildValue("(s#s#KKi)", warning.code.data(), static_cast<Py_ssize_t>(warning.code.size()),
                                       warning.message.data(), static_cast<Py_ssize_t>(warning.message.size()),
                                       static_cast<unsigned long long>(warning.start_byte),
                                       static_cast<unsigned long long>(warning.end_byte), int{warning.level});
        // Returning early is fine for the half-filled list: its reference is dropped, and CPython
        // accepts empty slots when it frees a list.
        if (item == nullptr) return py::error_already_set();
        // PyList_SET_ITEM takes over the reference to the tuple, so `item` must not be released
        // here.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list;
}
// `semantic` must be a bool when given; None is refused like any other object.
py::PyResult<py::Ref> parse_to_ir(Pipeline& pipeline, std::string source, PyObject* semantic) {
    py::Arg<bool> flag;
    // A null pointer means that the argument was left out, which is different from None; only a
    // given object is converted.
    if (semantic != nullptr && !flag.load(semantic)) {
        py::name_argument_error("semantic");
        return py::error_already_set();
    }
    // An omitted `semantic` counts as True. The null test comes first so that `flag` is read only
    // after it has been loaded.
    auto tree = pipeline.parse_to_ir(source, semantic == nullptr || flag.get());
    if (!tree) return raise_pipeline_error(tree.error());
    return ir::ir_node_list(std::move(*tree));
}

void set_jit_threshold(Pipeline& pipeline, uint32_t threshold) { pipeline.set_jit_threshold(threshold); }
// Reaches an executor that already exists as well as one made later.
void set_jit_enabled(Pipeline& pipeline, bool enabled) { pipeline.set_jit_enabled(enabled); }
// Only stored: the next analysis reads it, and a program prepared before keeps the form it was
// given then.
void set_tco_enabled(Pipeline& pipeline, bool enabled) { pipeline.tco_enabled = enabled; }
// Chooses between the optimizing and the plain analyzer at the next analysis; the override below
// is handed to the analyzer separately and does not change that choice.
void set_optimize_enabled(Pipeline& pipeline, bool enabled) { pipeline.optimize_enabled = enabled; }
// True, False and None give On, Off and Unset. An argument that is refused leaves the earlier
// override in force.
py::PyResult<void> set_tco_override(Pipeline& pipeline, PyObject* forced) {
    auto value = read_override(forced);
    if (!value.ok()) return py::error_already_set();
    pipeline.tco_override = value.value();
    return {};
}
// Follows the same rules as set_tco_override, for the optimization passes.
py::PyResult<void> set_optimize_override(Pipeline& pipeline, PyObject* forced) {
    auto value = read_override(forced);
    if (!value.ok()) return py::error_already_set();
    pipeline.optimize_override = value.value();
    return {};
}
// An unknown mode raises nothing and selects sequential; before a host exists the call has no
// effect.
void set_nd_mode(Pipeline& pipeline, std::string mode) { pipeline.set_nd_mode(mode); }
void set_nd_memoize(Pipeline& pipeline, bool memoize) { pipeline.set_nd_memoize(memoize); }
// Used from the next run on, as the file name of the source record and as the value of META.file.
// The path outlives reset() and is replaced only by another call.
void set_source_path(Pipeline& pipeline, std::string path) { pipeline.source_path = std::move(path); }
py::PyResult<void> set_context(Pipeline& pipeline, PyObject* context) {
    // The argument is a borrowed pointer, so it is wrapped with Ref::borrow and not with steal,
    // which would take over the caller's reference. Setting the context can make the host, so a
    // failure to do so is raised from here.
    return done_or_raise(pipeline.set_context(py::Ref::borrow(context)));
}
// Drops the globals and the prepared program together, so execute_prepared raises after it until
// prepare() is called again.
void reset(Pipeline& pipeline) { pipeline.reset(); }

}  // namespace

const py::ClassSpec& python_class(py::Tag<Pipeline>) {
    // In each text the part before the "--" line is the signature that CPython shows through
    // inspect, with `$self` marking the bound object; changing a wrapper's parameters means
    // changing that line too. The table is static because the spec below refers to it.
    static constexpr py::Method methods[] = {
        py::method<&execute>("execute", "execute($self, source)\n--\n\nExecute source code and return the result as a PyObject."),
        py::method<&execute_keeping_source>(
            "execute_keeping_source",
            "execute_keeping_source($self, source)\n--\n\nExecute source code that calls functions of an earlier run; "
            "the earlier run's text stays the one errors are shown in."),
        py::method<&execute_quiet>("execute_quiet", "execute_quiet($self, source)\n--\n\nVersion without debug output."),
        py::method<&prepare>("prepare",
                             "prepare($self, source)\n--\n\nParse + transform + semantic analysis, storing the optimized IR."),
        py::method<&execute_prepared>("execute_prepared",
                                      "execute_prepared($self)\n--\n\nCompile + execute from previously prepared IR."),
        py::method<&check>("check",
                           "check($self, source)\n--\n\nParse + transform + semantic analysis without execution.\n"
                           "Raises on syntax/semantic errors (same as standard Morvel.parse)."),
        py::method<&check_warnings>(
            "check_warnings",
            "check_warnings($self, source)\n--\n\nAs check(), returning the semantic analysis's warnings as a list of\n"
            "(code, message, start_byte, end_byte, level) tuples in the order they were found."),
        py::method<&parse_to_ir>(
            "parse_to_ir",
            "parse_to_ir($self, source, semantic=True)\n--\n\nParse + transform (+ optional semantic) and return the IR tree."),
        py::method<&set_jit_threshold>("set_jit_threshold",
                                       "set_jit_threshold($self, threshold)\n--\n\nSet JIT hot detection threshold."),
        py::method<&set_jit_enabled>("set_jit_enabled",
                                     "set_jit_enabled($self, enabled)\n--\n\nEnable or disable JIT compilation."),
        py::method<&set_tco_enabled>("set_tco_enabled",
                                     "set_tco_enabled($self, enabled)\n--\n\nEnable or disable tail-call optimization."),
        py::method<&set_optimize_enabled>(
            "set_optimize_enabled",
            "set_optimize_enabled($self, enabled)\n--\n\nEnable or disable optimization passes (optimize=0 disables)."),
        py::method<&set_tco_override>(
            "set_tco_override",
            "set_tco_override($self, forced)\n--\n\nForce TCO on/off regardless of in-file pragmas (CLI/env override)."),
        py::method<&set_optimize_override>("set_optimize_override",
                                           "set_optimize_override($self, forced)\n--\n\nForce optimization on/off "
                                           "regardless of in-file pragmas (CLI/env override)."),
        py::method<&set_nd_mode>("set_nd_mode",
                                 "set_nd_mode($self, mode)\n--\n\nSet ND broadcast mode (\"sequential\" or \"thread\")."),
        py::method<&set_nd_memoize>("set_nd_memoize", "set_nd_memoize($self, memoize)\n--\n\nSet ND memoization on/off."),
        py::method<&set_source_path>("set_source_path",
                                     "set_source_path($self, path)\n--\n\nSet source file path for relative import resolution."),
        py::method<&set_context>(
            "set_context",
            "set_context($self, context)\n--\n\nSet the Python context (enables pass_context and registry access)."),
        py::method<&pipeline_get_global>(
            "get_global", "get_global($self, name)\n--\n\nGet a global variable by name. Returns None if not found."),
        py::method<&pipeline_set_global>("set_global", "set_global($self, name, value)\n--\n\nSet a global variable."),
        py::method<&pipeline_export_globals>(
            "export_globals", "export_globals($self, dict)\n--\n\nExport the pipeline's internal globals into a Python dict."),
        py::method<&pipeline_inject_globals>(
            "inject_globals",
            "inject_globals($self, dict)\n--\n\nInject all entries from a Python dict into the pipeline's internal globals."),
        py::method<&pipeline_globals>(
            "globals", "globals($self)\n--\n\nGet a GlobalsProxy dict-like object over the internal globals."),
        py::method<&pipeline_prepared_ir_nodes>(
            "get_prepared_ir_nodes",
            "get_prepared_ir_nodes($self)\n--\n\nReturn prepared IR as PyIRNode list (no re-parse)."),
        py::method<&pipeline_prepared_ir_to_op>(
            "prepared_ir_to_op",
            "prepared_ir_to_op($self)\n--\n\nReturn prepared IR as Python Op nodes (for AST mode execution)."),
        py::method<&pipeline_last_error_context>(
            "get_last_error_context",
            "get_last_error_context($self)\n--\n\nGet the last error context from the VM (start_byte, error_type, "
            "message).\nReturns a dict or None."),
        py::method<&reset>("reset", "reset($self)\n--\n\nReset the persistent context. Next execute() starts fresh."),
    };
    // Built once, on the first call, and returned by reference afterwards, so callers share one
    // spec for the life of the process.
    static const py::ClassSpec spec{
        .name = "Pipeline",
        .module = "morvel._zolt",
        .doc = "Pipeline()\n--\n\nRuns morvel source text on a bytecode VM whose globals persist between calls.",
        .constructor = py::constructor<&make_pipeline>(),
        .methods = methods,
        .unsendable = "_zolt::pipeline::PyPipeline",
    };
    return spec;
}

}  // namespace morvel::engine
