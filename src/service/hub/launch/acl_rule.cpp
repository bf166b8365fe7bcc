#include "acl_rule.hpp"

namespace orvane::hub {

bool changeable_by_others(const SecuritySummary& security) {
    if (!security.owner_trusted || !security.has_dacl) return true;
    for (const AceSummary& ace : security.aces) {
        if (!ace.allows || ace.inherit_only || ace.trusted) continue;
        if ((ace.mask & CHANGE_RIGHTS) != 0) return true;
    }
    return false;
}

}  // namespace orvane::hub
