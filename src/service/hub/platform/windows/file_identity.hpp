// What makes a file the file: the volume it is on and its id there, read through a handle.
// Two handles whose identities are equal are open on the same file, whatever names they
// were opened by.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include "common/expected.hpp"

namespace orvane::hub::windows {

struct FileIdentity {
    std::uint64_t volume_serial = 0;
    std::array<std::uint8_t, 16> file_id{};  // 128 bits (ReFS); NTFS ids fill the low 64

    bool operator==(const FileIdentity&) const = default;
};

// FILE_ID_INFO where the file system gives it, else the 64-bit index of
// GetFileInformationByHandle. Errors are GetLastError values.
expected<FileIdentity, DWORD> file_identity(HANDLE file);

// The handle's path as the file system names it now, with the drive letter in the long-path
// form ("\\?\C:\dir\program.exe"): GetFinalPathNameByHandleW, normalized, VOLUME_NAME_DOS.
expected<std::wstring, DWORD> final_path(HANDLE file);

}  // namespace orvane::hub::windows
