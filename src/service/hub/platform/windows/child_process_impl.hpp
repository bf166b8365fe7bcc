// What a Windows ChildProcess holds; shared by child_process.cpp and survivors.cpp only.
#pragma once

#include <windows.h>

#include <vector>

#include "service/hub/supervision/child_process.hpp"
#include "service/hub/platform/windows/handle.hpp"

namespace orvane::hub {

struct ChildProcess::Impl {
    windows::Handle process;
    windows::Handle thread;  // none for a program adopted from an earlier instance
    DWORD pid = 0;
    // The folders on the program's path, held as the launch pinned them (pinned_path.hpp) until
    // the program has been reaped: its loader resolves delay-loaded DLLs, and the program reads
    // files beside itself, long after it was resumed. None for an adopted program.
    std::vector<windows::Handle> held_folders;
};

}  // namespace orvane::hub
