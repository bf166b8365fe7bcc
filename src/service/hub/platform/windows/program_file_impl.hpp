// What a Windows ProgramFile holds; shared by program_file.cpp and child_process.cpp only.
#pragma once

#include <windows.h>

#include <string>

#include "service/hub/admission/program_file.hpp"
#include "service/hub/platform/windows/handle.hpp"

namespace orvane::hub {

struct ProgramFile::Impl {
    std::string path;
    std::wstring wide_path;  // the same path in UTF-16
    std::string digest_hex;
    // The handle the file was hashed through. It shares reading only, so nobody can rewrite,
    // rename or delete the file while it is held; the launch goes by this handle's final path
    // and checks that the new process runs this very file. Not inheritable.
    windows::Handle guard;
};

}  // namespace orvane::hub
