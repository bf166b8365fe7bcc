// The creation step of spawn_child on Windows, apart from the checks that come before it, so
// tests can hand it an image other than the guarded file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>
#include <system_error>

#include "common/expected.hpp"
#include "service/hub/supervision/child_process.hpp"
#include "service/hub/platform/windows/handle.hpp"

namespace orvane::hub::windows {

// Creates the process of `image_path` suspended, with the command line of (`path_text`, `arg`)
// (not checked here for what a narrow program reads: spawn_child does that first)
// and the standard handles of spawn_child; resumes it only when its image is the file open as
// `guard` (image_check.hpp), and otherwise terminates it and fails with ERROR_FILE_INVALID.
// Nothing is left running or open on failure. The launched program keeps `held_folders` open
// until it is reaped.
expected<SpawnedChild, std::error_code> spawn_image(const std::wstring& image_path, HANDLE guard,
                                                    const std::string& path_text, const std::string& arg,
                                                    std::vector<Handle> held_folders = {});

}  // namespace orvane::hub::windows
