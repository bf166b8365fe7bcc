/*
 * Answers true at the first ground for refusal, false when none is found.
 */
#include "acl_rule.hpp"

namespace orvane::hub {

bool changeable_by_others(const SecuritySummary& security, PathPlace place) {
    if (!security.owner_trusted || !security.has_dacl) return true;
    // Mask 0x4 in an untrusted, allowing entry counts on a folder but not at DriveRoot.
    const std::uint32_t refused = place == PathPlace::DriveRoot ? ROOT_CHANGE_RIGHTS : CHANGE_RIGHTS;
    for (const AceSummary& ace : security.aces) {
        if (!ace.allows || ace.inherit_only || ace.trusted) continue;
        if ((ace.mask & refused) != 0) return true;
    }
    return false;
}

}  // namespace orvane::hub
