// Converter of with statements: every binding becomes a block that enters the manager and
// guards the inner code with two try operations, so that `__exit__` runs exactly once on
// every way out, with the exception's type and value when one was raised.
#include "frontend/convert/with_statement.h"

#include <string>

#include "frontend/convert/converter_table.h"

namespace morvel::frontend {

using ir::IR;
using ir::IROpCode;

constinit std::atomic<uint64_t> with_counter{0};

namespace {

IR op_at(IROpCode opcode, std::vector<IR> args, uint64_t start_byte, uint64_t end_byte) {
    ir::OpNode op;
    op.opcode = opcode;
    op.args = std::move(args);
    op.start_byte = start_byte;
    op.end_byte = end_byte;
    return IR::make_op(std::move(op));
}

struct WithBinding {
    std::string name;
    IR value;
};

// The hidden names of one binding, numbered by `with_counter`.
struct HiddenNames {
    explicit HiddenNames(uint64_t k)
        : manager("__with_cm_" + std::to_string(k)),
          exception_flag("__with_exc_" + std::to_string(k)),
          exception_info("__with_ei_" + std::to_string(k)) {}
    std::string manager;
    std::string exception_flag;
    std::string exception_info;
};

// A single-branch OpIf: if not condition { body }.
IR if_not(IR condition, IR body, uint64_t start, uint64_t end) {
    IR test = op_at(IROpCode::Not, ir::node_list(std::move(condition)), start, end);
    IR branch = IR::make_tuple(ir::node_list(std::move(test), op_at(IROpCode::OpBlock, ir::node_list(std::move(body)), start, end)));
    return op_at(IROpCode::OpIf, ir::node_list(IR::make_tuple(ir::node_list(std::move(branch)))), start, end);
}

IR lower_binding(WithBinding binding, IR inner, uint64_t start, uint64_t end) {
    const HiddenNames names(with_counter.fetch_add(1, std::memory_order_relaxed));

    // When the inner code raises: record it, hand type and value to __exit__, and re-raise
    // unless __exit__ returns a true value.
    IR exit_with_exception = make_method_call(
        start, end, names.manager, "__exit__",
        ir::node_list(op_at(IROpCode::GetItem, ir::node_list(IR::make_ref(names.exception_info), IR::make_int(0)), start, end),
                      op_at(IROpCode::GetItem, ir::node_list(IR::make_ref(names.exception_info), IR::make_int(1)), start, end),
                      IR::none()));
    IR handler = op_at(IROpCode::OpBlock,
                       ir::node_list(make_set_local(start, end, names.exception_flag, IR::make_bool(true)),
                                     make_set_local(start, end, names.exception_info, op_at(IROpCode::ExcInfo, {}, start, end)),
                                     if_not(std::move(exit_with_exception), op_at(IROpCode::OpRaise, {}, start, end), start, end)),
                       start, end);
    IR catch_all = IR::make_tuple(ir::node_list(IR::make_list({}), IR::none(), std::move(handler)));
    IR inner_try = op_at(IROpCode::OpTry, ir::node_list(std::move(inner), IR::make_list(ir::node_list(std::move(catch_all))), IR::none()),
                         start, end);

    // Every other way out (normal end, return, break, continue) exits without an exception;
    // the flag keeps the handler's exit from being followed by a second one.
    IR exit_clean = make_method_call(start, end, names.manager, "__exit__", ir::node_list(IR::none(), IR::none(), IR::none()));
    IR cleanup = if_not(IR::make_ref(names.exception_flag), std::move(exit_clean), start, end);
    IR outer_try = op_at(IROpCode::OpTry, ir::node_list(std::move(inner_try), IR::make_list({}), std::move(cleanup)), start, end);

    IR enter = make_method_call(start, end, names.manager, "__enter__", {});
    return op_at(IROpCode::OpBlock,
                 ir::node_list(make_set_local(start, end, names.manager, std::move(binding.value)),
                               make_set_local(start, end, binding.name, std::move(enter)),
                               make_set_local(start, end, names.exception_flag, IR::make_bool(false)),
                               std::move(outer_try)),
                 start, end);
}

}  // namespace

IR make_set_local(uint64_t start_byte, uint64_t end_byte, std::string_view name, IR value) {
    IR target = IR::make_tuple(ir::node_list(IR::make_ref(std::string(name))));
    return op_at(IROpCode::SetLocals, ir::node_list(std::move(target), std::move(value), IR::make_bool(false)),
                 start_byte, end_byte);
}

IR make_method_call(uint64_t start_byte, uint64_t end_byte, std::string_view object, std::string_view method,
                    std::vector<IR> args) {
    ir::CallNode call;
    call.func = op_at(IROpCode::GetAttr, ir::node_list(IR::make_ref(std::string(object)), IR::make_string(std::string(method))),
                      start_byte, end_byte);
    call.args = std::move(args);
    call.start_byte = start_byte;
    call.end_byte = end_byte;
    return IR::make_call(std::move(call));
}

ConvertResult convert_with_stmt(Converter& cv, TSNode node, const KindArgs&) {
    std::vector<WithBinding> bindings;
    std::optional<IR> body;
    for (TSNode child : cv.named_children(node)) {
        if (Converter::is(child, "block")) {
            CONVERT_TRY(body, cv.convert(child));
        } else if (Converter::is(child, "with_binding")) {
            std::optional<TSNode> name = Converter::field(child, "name");
            if (!name) return err(convert_error(ConvertErrorKind::WithBindingMissingName));
            std::optional<TSNode> value_node = Converter::field(child, "value");
            if (!value_node) return err(convert_error(ConvertErrorKind::WithBindingMissingValue));
            CONVERT_TRY(IR value, cv.convert(*value_node));
            bindings.push_back({std::string(cv.text(*name)), std::move(value)});
        }
    }
    if (bindings.empty()) return err(convert_error(ConvertErrorKind::WithStmtNoBinding));
    if (!body) return err(convert_error(ConvertErrorKind::WithStmtMissingBody));

    // Numbers are drawn only now, so a statement that fails to convert uses none. The last
    // binding wraps the body first: the first binding is entered first and exited last.
    const uint64_t start = Converter::start_byte(node);
    const uint64_t end = Converter::end_byte(node);
    IR current = std::move(*body);
    for (size_t i = bindings.size(); i-- > 0;) current = lower_binding(std::move(bindings[i]), std::move(current), start, end);
    return current;
}

}  // namespace morvel::frontend
