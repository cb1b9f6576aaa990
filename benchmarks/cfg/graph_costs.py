"""Work of the control-flow graph on a function of N while loops, each holding an if: build the
graph, then optionally compute dominators and loops, rebuild the Op list, or optimize.

Run it under callgrind at two sizes and take the difference, so start-up cancels out:

    valgrind --tool=callgrind --callgrind-out-file=cg.out python graph_costs.py 200 dom
"""

import sys

from morvel._zolt import Op, cfg

CALL, IF, WHILE, BLOCK = 63, 50, 51, 54


def plain(name):
    return Op(CALL, (name,), {})


def block(*ops):
    return Op(BLOCK, ops, {})


def main():
    loops = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    work = sys.argv[2] if len(sys.argv) > 2 else "build"
    body = block(plain("x"), Op(IF, (((plain("d"), block(plain("a"))),), block(plain("b"))), {}), plain("y"))
    graph = cfg.build_cfg_from_ir([Op(WHILE, (plain("c"), body), {})] * loops, "bench")
    if work == "dom":
        graph.compute_dominators()
        graph.detect_loops()
    elif work == "rebuild":
        cfg.py_reconstruct_from_cfg(graph)
    elif work == "opt":
        graph.optimize()
    print(f"{loops} loops, {graph.num_blocks} blocks, {graph.num_edges} edges")


if __name__ == "__main__":
    main()
