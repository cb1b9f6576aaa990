// The fixed-point loop of the pass manager and its standard pass list.
#include "passes/pass_manager.h"

#include <utility>

#include "ir/ir_snapshot.h"
#include "passes/block_flattening.h"
#include "passes/blunt_code.h"
#include "passes/constant_folding.h"
#include "passes/dead_code_elimination.h"
#include "passes/strength_reduction.h"

namespace morvel::semantic {

PassManager PassManager::standard() {
    PassManager manager;
    manager.passes.push_back(std::make_unique<ir::BluntCode>());
    manager.passes.push_back(std::make_unique<ConstantFolding>());
    manager.passes.push_back(std::make_unique<StrengthReduction>());
    manager.passes.push_back(std::make_unique<BlockFlattening>());
    manager.passes.push_back(std::make_unique<DeadCodeElimination>());
    return manager;
}

ir::IR PassManager::run_passes(ir::IR tree) {
    iterations_run_ = 0;
    while (iterations_run_ < max_iterations) {
        ++iterations_run_;
        // Full structural equality with the tree before the iteration is the fixed-point
        // test: positions and tail flags count, and a NaN literal never compares equal. A flat
        // record of the tree answers it without a deep copy.
        const ir::IrSnapshot before(tree);
        for (const auto& pass : passes) tree = pass->run(std::move(tree));
        if (before.matches(tree)) break;
    }
    return tree;
}

}  // namespace morvel::semantic
