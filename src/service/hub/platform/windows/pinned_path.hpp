// The launch path of a guarded program file, with every folder on it held in place.
//
// CreateProcessW takes a path and resolves it again. The guard handle keeps the file itself
// from being written, renamed or deleted, but not the folders above it: whoever may rename a
// folder on the path could, between the hash and the launch, move it away and put another
// folder of the same name, holding another program, in its place. So the launch uses the
// file's final path (the file system's own name for the guarded file, no junction or link in
// it), and every folder on that path is held open without delete sharing (so none can be
// renamed, moved or deleted) and without write sharing, until the launched program has been
// reaped: its loader resolves delay-loaded DLLs, and it reads files beside itself, at any time.
// Once all are held, the file's final path is read again: if it is still the same, each name
// on it is bound to a held folder, and the path leads to the guarded file. That it does is
// then checked too: the path, opened now, must give the guarded file's volume and file id.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "common/expected.hpp"
#include "service/hub/platform/windows/handle.hpp"

namespace orvane::hub::windows {

struct PinnedPath {
    std::wstring path;              // "\\?\C:\dir\program.exe"
    std::vector<Handle> folders;    // the volume's root first; back() is the program's folder
};

// Pins the path of the file open as `file`. Fails when a folder cannot be opened (someone
// holds it open for deleting or writing, or the service may not list it), when a folder on it
// is a reparse point, or when the file's final path changed meanwhile or no longer names the
// file (ERROR_FILE_INVALID).
// Folders are opened with READ_CONTROL, so their security can be read through them.
expected<PinnedPath, DWORD> pin_final_path(HANDLE file);

}  // namespace orvane::hub::windows
