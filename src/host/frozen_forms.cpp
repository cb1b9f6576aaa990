// The installed frozen-value conversions.
#include "host/frozen_forms.h"

namespace morvel::hosts {

namespace {
FrozenForms installed;
}

void install_frozen_forms(const FrozenForms& forms) { installed = forms; }
const FrozenForms& frozen_forms() { return installed; }

}  // namespace morvel::hosts
