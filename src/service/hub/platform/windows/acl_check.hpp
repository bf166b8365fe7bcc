// Reads an open file's or folder's owner and DACL and applies the rule of acl_rule.hpp:
// whether anyone but the trusted writers may change it.
//
// The trusted writers are SYSTEM, Administrators, TrustedInstaller, the service's own SID
// (NT SERVICE\OrvaneHelperService, service_sid.hpp) and the account this process runs as,
// unless that is LocalService or NetworkService: those are shared by many system services, and
// a program running as any of them could write wherever the rule trusted them.
#pragma once

#include <windows.h>

#include "common/expected.hpp"
#include "service/hub/admission/acl_rule.hpp"

namespace orvane::hub::windows {

// `object` needs READ_CONTROL access. Errors are GetLastError values.
expected<bool, DWORD> changeable_by_others(HANDLE object, PathPlace place = PathPlace::ProgramOrFolder);

// Whether `sid` is one of the trusted writers above.
bool trusted_writer(PSID sid);

}  // namespace orvane::hub::windows
