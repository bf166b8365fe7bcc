// Reads an open file's or folder's owner and DACL and applies the rule of acl_rule.hpp:
// whether anyone but SYSTEM, Administrators, TrustedInstaller or the account this process
// runs as may change it.
#pragma once

#include <windows.h>

#include "common/expected.hpp"

namespace orvane::hub::windows {

// `object` needs READ_CONTROL access. Errors are GetLastError values.
expected<bool, DWORD> changeable_by_others(HANDLE object);

}  // namespace orvane::hub::windows
