/*
 * Builds an import policy from plain texts, decides module names against it and renders it as
 * text. new_module_policy sorts the lists and hashes a canonical text of the rules, so the hash
 * does not depend on the order in which entries were given. module_policy_check then tries deny,
 * allow and the default in that order.
 */
#include "engine/policy/module_policy.h"

#include <algorithm>
#include <cstdio>

#include <xxhash.h>

namespace morvel::engine::policy {
namespace {

// "json.*" matches "json.decoder" but neither "json" nor "jsonx"; plain "json" matches "json" and
// "json.decoder". The character after the prefix must be a dot, and the size comparison before it
// keeps that index in range.
bool entry_matches(std::string_view entry, std::string_view name) {
    if (entry.size() >= 2 && entry.ends_with(".*")) {
        const std::string_view package = entry.substr(0, entry.size() - 2);
        return name.size() > package.size() && name.starts_with(package) && name[package.size()] == '.';
    }
    if (name == entry) return true;
    return name.size() > entry.size() && name.starts_with(entry) && name[entry.size()] == '.';
}

bool any_matches(const std::vector<std::string>& entries, std::string_view name) {
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) { return entry_matches(entry, name); });
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += separator;
        text += items[i];
    }
    return text;
}

}  // namespace

std::string_view action_text(PolicyAction action) { return action == PolicyAction::Allow ? "allow" : "deny"; }

Result<ModulePolicy, std::string> new_module_policy(std::string_view default_action, std::vector<std::string> allow,
                                                    std::vector<std::string> deny) {
    ModulePolicy policy;
    if (default_action == "allow") {
        policy.default_action = PolicyAction::Allow;
    } else if (default_action == "deny") {
        policy.default_action = PolicyAction::Deny;
    } else {
        return err("invalid default_action: '" + std::string(default_action) + "'");
    }
    // Sorting has to come before the canonical text: allow given as b, a or as a, b yields
    // "allow:a,b" and the same hash. Duplicates stay in and do change it.
    std::sort(allow.begin(), allow.end());
    std::sort(deny.begin(), deny.end());
    const std::string canonical = "default:" + std::string(default_action) + "|allow:" + joined(allow, ",") +
                                  "|deny:" + joined(deny, ",");
    // Sixteen digits and the terminator; %016llx pads with zeros, so the length is fixed.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(XXH64(canonical.data(), canonical.size(), 0)));
    policy.policy_hash = hex;
    // The lists are moved only now because joined() above still reads them.
    policy.allow = std::move(allow);
    policy.deny = std::move(deny);
    return policy;
}

bool module_policy_check(const ModulePolicy& policy, std::string_view name) {
    // Deny is asked first, so a broad allow cannot override it: with allow "os" and deny
    // "os.path", "os.path.join" is refused while "os" passes.
    if (any_matches(policy.deny, name)) return false;
    if (any_matches(policy.allow, name)) return true;
    return policy.default_action == PolicyAction::Allow;
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ", ";
        text += '"';
        for (char c : items[i]) {
            // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the <
            // 0x20 test below. As unsigned they are copied unchanged.
            const auto byte = static_cast<unsigned char>(c);
            switch (c) {
                case '"': text += "\\\""; break;
                case '\\': text += "\\\\"; break;
                case '\n': text += "\\n"; break;
                case '\r': text += "\\r"; break;
                case '\t': text += "\\t"; break;
                default:
                    if (byte < 0x20 || byte == 0x7F) {
                        char escaped[8];
                        std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
                        text += escaped;
                    } else {
                        text += c;
                    }
            }
        }
        text += '"';
    }
    return text + "]";
}

std::string module_policy_summary(const ModulePolicy& policy) {
    std::string text = "default=" + std::string(action_text(policy.default_action));
    if (!policy.allow.empty()) text += ", allow=" + quoted_list(policy.allow);
    if (!policy.deny.empty()) text += ", deny=" + quoted_list(policy.deny);
    return text;
}

}  // namespace morvel::engine::policy
