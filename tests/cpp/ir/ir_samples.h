// Sample trees covering every IR kind and the field variations that matter to the binary
// form (keywords, positions, tail, absent optionals), and sample frozen values of every tag.
#pragma once

#include <string>
#include <vector>

#include "ir/frozen_value.h"
#include "ir/ir.h"

namespace irt {

struct IrSample {
    std::string name;
    morvel::ir::IR tree;
};

std::vector<IrSample> ir_samples();

struct FrozenSample {
    std::string name;
    morvel::ir::FrozenValue value;
};

std::vector<FrozenSample> frozen_samples();

}  // namespace irt
