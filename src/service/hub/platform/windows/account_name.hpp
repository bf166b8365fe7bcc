// The DOMAIN\name of a SID within a deadline, for the caller lookup of the audit trail.
//
// LookupAccountSidW may ask a domain controller, and that can take as long as the network
// lets it. It runs on a thread of its own; when it has not answered by the deadline, the SID's
// own text ("S-1-5-21-...") stands for the name, and the lookup is left to finish by itself.
// While one such lookup is still out, later ones are not started (the SID's text is given at
// once), so a controller that never answers costs one thread, not one per request.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::hub::windows {

// How a SID (its bytes) is turned into DOMAIN\name; may block. Replaceable for tests.
using AccountLookup = std::function<std::optional<std::wstring>(const std::vector<unsigned char>& sid)>;

std::optional<std::wstring> lookup_account_sid(const std::vector<unsigned char>& sid);

// The name, the SID's text when the lookup fails or misses the deadline, or nothing when the
// SID is not valid.
std::optional<std::wstring> account_name_within(PSID sid, std::chrono::steady_clock::time_point deadline,
                                                const AccountLookup& lookup = lookup_account_sid);

}  // namespace orvane::hub::windows
