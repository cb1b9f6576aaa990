#include "bytecode/jump_threading.h"

#include "bytecode/operand_layout.h"

#include <limits>

namespace morvel::compiler {
namespace {


bool is_jump(const Instruction& instruction) { return instruction.op == OpCode::Jump; }

// Step 1. Jumps are threaded in index order, each seeing the targets already rewritten before it.
// A chain that ends at a non-jump (or past the end) ends there for every jump on it, so those
// jumps are pointed at the end at once; a chain that closes a cycle is left to each jump's own
// walk, because where such a walk stops depends on where it starts.
void thread_chains(std::vector<Instruction>& code) {
    const size_t n = code.size();
    std::vector<uint32_t> seen_by(n, std::numeric_limits<uint32_t>::max());
    std::vector<size_t> chain;
    for (size_t i = 0; i < n; ++i) {
        if (!is_jump(code[i]) || code[i].arg >= n) continue;
        chain.clear();
        size_t t = code[i].arg;
        while (t < n && is_jump(code[t]) && seen_by[t] != i) {
            seen_by[t] = static_cast<uint32_t>(i);
            chain.push_back(t);
            t = code[t].arg;
        }
        code[i].arg = static_cast<uint32_t>(t);
        bool ends_in_cycle = t < n && is_jump(code[t]);
        if (!ends_in_cycle)
            for (size_t member : chain) code[member].arg = static_cast<uint32_t>(t);
    }
}

// Step 3: indexes reachable from instruction 0.
std::vector<bool> reachable_instructions(const std::vector<Instruction>& code) {
    const size_t n = code.size();
    std::vector<bool> reached(n, false);
    std::vector<uint64_t> work;
    auto push = [&](uint64_t index) {
        if (index < n && !reached[index]) work.push_back(index);
    };
    push(0);
    while (!work.empty()) {
        uint64_t i = work.back();
        work.pop_back();
        if (reached[i]) continue;
        reached[i] = true;
        const Instruction& instruction = code[i];
        switch (opcode_info(instruction.op).flow) {
            case FlowKind::Next:
                push(i + 1);
                break;
            case FlowKind::Goto:
                push(instruction.arg);
                break;
            case FlowKind::Branch:
                push(instruction.arg);
                push(i + 1);
                break;
            case FlowKind::RangeLoop:
                push(i + decode_range_loop(instruction.arg).exit_distance);
                push(i + 1);
                break;
            case FlowKind::RangeStep:
                push(decode_range_step(instruction.arg).header);
                break;
            case FlowKind::Stop:
                break;
        }
    }
    return reached;
}

// Indexes that some reachable instruction names as a target.
std::vector<bool> jump_targets(const std::vector<Instruction>& code, const std::vector<bool>& reached) {
    const size_t n = code.size();
    std::vector<bool> targeted(n + 1, false);
    auto mark = [&](uint64_t index) {
        if (index < n) targeted[index] = true;
    };
    for (size_t i = 0; i < n; ++i) {
        if (!reached[i]) continue;
        const Instruction& instruction = code[i];
        switch (opcode_info(instruction.op).flow) {
            case FlowKind::Goto:
            case FlowKind::Branch:
                mark(instruction.arg);
                break;
            case FlowKind::RangeLoop:
                mark(i + decode_range_loop(instruction.arg).exit_distance);
                break;
            case FlowKind::RangeStep:
                mark(decode_range_step(instruction.arg).header);
                break;
            case FlowKind::Next:
            case FlowKind::Stop:
                break;
        }
    }
    return targeted;
}

// Step 4. A pair whose PopTop is also a jump target stays: a jump there expects the pop.
void remove_dup_pop_pairs(std::vector<Instruction>& code, const std::vector<bool>& reached) {
    const size_t n = code.size();
    if (n < 2) return;
    std::vector<bool> targeted = jump_targets(code, reached);
    for (size_t i = 0; i + 1 < n; ++i) {
        if (reached[i] && reached[i + 1] && code[i].op == OpCode::DupTop && code[i + 1].op == OpCode::PopTop &&
            !targeted[i + 1]) {
            code[i].op = OpCode::Nop;
            code[i + 1].op = OpCode::Nop;
            ++i;
        }
    }
}

}  // namespace

ThreadedCode thread_jumps(std::span<const Instruction> bytecode, std::span<const uint32_t> line_table) {
    std::vector<Instruction> code(bytecode.begin(), bytecode.end());
    const size_t n = code.size();

    thread_chains(code);

    // Step 2.
    for (size_t i = 0; i < n; ++i)
        if (is_jump(code[i]) && code[i].arg == i + 1) code[i].op = OpCode::Nop;

    std::vector<bool> reached = reachable_instructions(code);
    remove_dup_pop_pairs(code, reached);

    // Step 5. new_index[i] is the new index of the first kept instruction at or after old index i;
    // new_index[n] is the new length.
    ThreadedCode out;
    std::vector<uint32_t> new_index(n + 1, 0);
    std::vector<bool> kept(n, false);
    for (size_t i = 0; i < n; ++i) {
        new_index[i] = static_cast<uint32_t>(out.bytecode.size());
        if (!reached[i] || code[i].op == OpCode::Nop) continue;
        kept[i] = true;
        out.bytecode.push_back(code[i]);
        out.line_table.push_back(i < line_table.size() ? line_table[i] : 0);
    }
    new_index[n] = static_cast<uint32_t>(out.bytecode.size());
    // Filled forwards, new_index of a removed instruction already names the next kept one.

    // Step 6. Targets beyond the old end are left as they were.
    size_t position = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!kept[i]) continue;
        Instruction& instruction = out.bytecode[position];
        const uint32_t own = static_cast<uint32_t>(position);
        ++position;
        switch (opcode_info(instruction.op).operand) {
            case OperandKind::Target:
                if (instruction.arg <= n) instruction.arg = new_index[instruction.arg];
                break;
            case OperandKind::RangeLoop: {
                uint64_t exit = i + decode_range_loop(instruction.arg).exit_distance;
                if (exit <= n) {
                    uint32_t distance = new_index[exit] - own;
                    instruction.arg = with_range_exit(instruction.arg, distance);
                }
                break;
            }
            case OperandKind::RangeStep: {
                uint32_t header = decode_range_step(instruction.arg).header;
                if (header <= n) instruction.arg = with_range_header(instruction.arg, new_index[header]);
                break;
            }
            default:
                break;
        }
    }
    return out;
}

}  // namespace morvel::compiler
