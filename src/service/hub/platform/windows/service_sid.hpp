// A service's own SID, NT SERVICE\<name>: S-1-5-80 followed by the SHA-1 digest of the
// service's name in capitals (UTF-16LE), read as five 32-bit little-endian numbers. The service
// manager puts it into the service's token when the service's SID type is unrestricted, and
// the virtual account of that name has it as its user. Computed, not looked up: the lookup
// goes through the service manager and fails where the service is not registered.
#pragma once

#include <windows.h>

#include <string_view>
#include <vector>

#include "common/expected.hpp"

namespace orvane::hub::windows {

// The SID's bytes (a valid SID when successful). Errors are Windows error codes.
expected<std::vector<unsigned char>, DWORD> service_sid(std::wstring_view service_name);

}  // namespace orvane::hub::windows
