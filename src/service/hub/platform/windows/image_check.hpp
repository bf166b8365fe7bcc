// Whether a created (still suspended) process runs the image of a given file.
#pragma once

#include <windows.h>

#include "common/expected.hpp"

namespace orvane::hub::windows {

// Opens the process's image by the name the system recorded for it at creation and compares
// its volume and file id with `file`'s. The name is resolved again here, so this alone could
// be fooled by a folder swapped back in time; it is the second line behind the pinned launch
// path (pinned_path.hpp), which keeps every folder of that name in place while it runs, and it
// catches a launch that resolved to some other file while the path stayed put (a link the
// pinning cannot see). `process` needs PROCESS_QUERY_LIMITED_INFORMATION.
expected<bool, DWORD> process_runs_file(HANDLE process, HANDLE file);

}  // namespace orvane::hub::windows
