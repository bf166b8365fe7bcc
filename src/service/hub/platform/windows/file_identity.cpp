#include "service/hub/platform/windows/file_identity.hpp"

#include <cstring>

namespace orvane::hub::windows {
namespace {

// FILE_ID_INFO and its class (Windows 8 and later), which the headers hide below the
// Windows 7 level this build targets. Windows 7 refuses the class; the index then serves.
struct FileIdInfoRecord {
    ULONGLONG VolumeSerialNumber;
    BYTE FileId[16];
};
constexpr auto FILE_ID_INFO_CLASS = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);

}  // namespace

expected<FileIdentity, DWORD> file_identity(HANDLE file) {
    FileIdentity identity;
    FileIdInfoRecord id{};
    if (::GetFileInformationByHandleEx(file, FILE_ID_INFO_CLASS, &id, sizeof id)) {
        identity.volume_serial = id.VolumeSerialNumber;
        static_assert(sizeof id.FileId == 16);
        std::memcpy(identity.file_id.data(), &id.FileId, 16);
        return identity;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return unexpected{::GetLastError()};
    identity.volume_serial = info.dwVolumeSerialNumber;
    const std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    std::memcpy(identity.file_id.data(), &index, sizeof index);
    return identity;
}

expected<std::wstring, DWORD> final_path(HANDLE file) {
    constexpr DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = ::GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), flags);
        if (size == 0) return unexpected{::GetLastError()};
        if (size < path.size()) {
            path.resize(size);
            return path;
        }
        path.resize(size);  // the size needed, with the terminating NUL
    }
}

}  // namespace orvane::hub::windows
