// A Win32 error code (from GetLastError, or one the back-end picks) as the std::error_code the
// back-end's interfaces return; os_error_text (hub/os_error.hpp) turns it into the reported text.
// For the Windows back-end only.
#pragma once

#include <windows.h>

#include <system_error>

namespace orvane::hub::windows {

inline std::error_code os_error(DWORD code) { return {static_cast<int>(code), std::system_category()}; }

}  // namespace orvane::hub::windows
