// Converter of with statements: every binding becomes a block that enters the manager and
// guards the inner code with two try operations, so that `__exit__` runs exactly once on
// every way out, with the exception's type and value when one was raised.
#include "lower/with_statement.h"

#include <string>

#include "lower/converter_table.h"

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

// Builds the lowering of the bindings of one statement: every Op and Call at the statement's
// bytes, every Ref to a name the lowering introduces hidden.
class WithLowering {
public:
    WithLowering(uint64_t start, uint64_t end) : start_(start), end_(end) {}

    IR lower(WithBinding binding, IR inner) const {
        const uint64_t k = with_counter.fetch_add(1, std::memory_order_relaxed);
        const std::string manager = "__with_cm_" + std::to_string(k);
        const std::string raised = "__with_exc_" + std::to_string(k);
        const std::string info = "__with_ei_" + std::to_string(k);

        // When the inner code raises: record it, hand type and value to __exit__, and
        // re-raise unless __exit__ returns a true value.
        IR exit_raised =
            method_call(manager, "__exit__", ir::node_list(info_item(info, 0), info_item(info, 1), IR::none()));
        IR handler = op(IROpCode::OpBlock,
                        ir::node_list(set_local(raised, IR::make_bool(true)),
                                      set_local(info, op(IROpCode::ExcInfo, {})),
                                      if_not(std::move(exit_raised), op(IROpCode::OpRaise, {}))));
        IR catch_all = IR::make_tuple(ir::node_list(IR::make_list({}), IR::none(), std::move(handler)));
        IR handlers = IR::make_list(ir::node_list(std::move(catch_all)));
        IR inner_try = op(IROpCode::OpTry, ir::node_list(std::move(inner), std::move(handlers), IR::none()));

        // Every other way out (normal end, return, break, continue) exits without an
        // exception; the flag keeps the handler's exit from being followed by a second one.
        IR exit_clean = method_call(manager, "__exit__", ir::node_list(IR::none(), IR::none(), IR::none()));
        IR cleanup = if_not(IR::make_ref(raised), std::move(exit_clean));
        IR outer_try = op(IROpCode::OpTry, ir::node_list(std::move(inner_try), IR::make_list({}), std::move(cleanup)));

        return op(IROpCode::OpBlock, ir::node_list(set_local(manager, std::move(binding.value)),
                                                   set_local(binding.name, method_call(manager, "__enter__", {})),
                                                   set_local(raised, IR::make_bool(false)), std::move(outer_try)));
    }

private:
    IR op(IROpCode opcode, std::vector<IR> args) const { return op_at(opcode, std::move(args), start_, end_); }
    IR set_local(std::string_view name, IR value) const { return make_set_local(start_, end_, name, std::move(value)); }
    IR method_call(std::string_view object, std::string_view method, std::vector<IR> args) const {
        return make_method_call(start_, end_, object, method, std::move(args));
    }
    // Item i of the exception information: 0 the type, 1 the value.
    IR info_item(std::string_view info, int64_t i) const {
        return op(IROpCode::GetItem, ir::node_list(IR::make_ref(std::string(info)), IR::make_int(i)));
    }
    // if not condition { body }
    IR if_not(IR condition, IR body) const {
        IR test = op(IROpCode::Not, ir::node_list(std::move(condition)));
        IR then = op(IROpCode::OpBlock, ir::node_list(std::move(body)));
        IR branch = IR::make_tuple(ir::node_list(std::move(test), std::move(then)));
        return op(IROpCode::OpIf, ir::node_list(IR::make_tuple(ir::node_list(std::move(branch)))));
    }

    uint64_t start_;
    uint64_t end_;
};

}  // namespace

IR make_set_local(uint64_t start_byte, uint64_t end_byte, std::string_view name, IR value) {
    IR target = IR::make_tuple(ir::node_list(IR::make_ref(std::string(name))));
    return op_at(IROpCode::SetLocals, ir::node_list(std::move(target), std::move(value), IR::make_bool(false)),
                 start_byte, end_byte);
}

IR make_method_call(uint64_t start_byte, uint64_t end_byte, std::string_view object, std::string_view method,
                    std::vector<IR> args) {
    ir::CallNode call;
    std::vector<IR> member = ir::node_list(IR::make_ref(std::string(object)), IR::make_string(std::string(method)));
    call.func = op_at(IROpCode::GetAttr, std::move(member), start_byte, end_byte);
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
            MORVEL_TRY_ASSIGN(body, cv.convert(child));
        } else if (Converter::is(child, "with_binding")) {
            std::optional<TSNode> name = Converter::field(child, "name");
            if (!name) return err(convert_error(ConvertErrorKind::WithBindingMissingName));
            std::optional<TSNode> value_node = Converter::field(child, "value");
            if (!value_node) return err(convert_error(ConvertErrorKind::WithBindingMissingValue));
            MORVEL_TRY_ASSIGN(IR value, cv.convert(*value_node));
            bindings.push_back({std::string(cv.text(*name)), std::move(value)});
        }
    }
    if (bindings.empty()) return err(convert_error(ConvertErrorKind::WithStmtNoBinding));
    if (!body) return err(convert_error(ConvertErrorKind::WithStmtMissingBody));

    // Numbers are drawn only now, so a statement that fails to convert uses none. The last
    // binding wraps the body first: the first binding is entered first and exited last.
    const WithLowering lowering(Converter::start_byte(node), Converter::end_byte(node));
    IR current = std::move(*body);
    for (size_t i = bindings.size(); i-- > 0;) {
        current = lowering.lower(std::move(bindings[i]), std::move(current));
    }
    return current;
}

}  // namespace morvel::frontend
