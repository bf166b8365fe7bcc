// What a Windows ChildProcess holds; shared by child_process.cpp and survivors.cpp only.
#pragma once

#include <windows.h>

#include "service/hub/supervision/child_process.hpp"

namespace orvane::hub {

struct ChildProcess::Impl {
    HANDLE process = nullptr;
    HANDLE thread = nullptr;  // none for a program adopted from an earlier instance
    DWORD pid = 0;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl() {
        if (thread) ::CloseHandle(thread);
        if (process) ::CloseHandle(process);
    }
};

}  // namespace orvane::hub
