// ModulePolicy: which modules a program may import. An allow list, a deny list and a default
// action; deny entries win over allow entries, and a name no entry matches gets the default.
// An entry is a module name (matching the module and everything below it) or a package pattern
// "name.*" (matching only what is below). Immutable once built; its hash identifies the rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace morvel::engine::policy {

enum class PolicyAction : std::uint8_t { Allow = 0, Deny = 1 };

struct ModulePolicy {
    std::vector<std::string> allow;  // sorted by bytes; duplicates kept
    std::vector<std::string> deny;
    std::string policy_hash;  // 16 lower-case hex digits of XXH64 over the canonical text
    PolicyAction default_action = PolicyAction::Allow;
};

// Fails with "invalid default_action: '{}'" for any action but "allow" and "deny".
Result<ModulePolicy, std::string> new_module_policy(std::string_view default_action, std::vector<std::string> allow,
                                                    std::vector<std::string> deny);

bool module_policy_check(const ModulePolicy& policy, std::string_view name);

// "default=deny, allow=[\"json\"]": the action, then each non-empty list.
std::string module_policy_summary(const ModulePolicy& policy);

// A list of texts as the summary writes it: ["a", "b"], quotes, backslashes and control
// characters escaped.
std::string quoted_list(const std::vector<std::string>& items);

std::string_view action_text(PolicyAction action);

}  // namespace morvel::engine::policy
