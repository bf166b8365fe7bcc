/*
 * Tells whether a process was started from an already open file by comparing file identities, so
 * different spellings of one path still match.
 */
#include "service/hub/platform/windows/image_check.hpp"

#include <string>

#include "service/hub/platform/windows/file_identity.hpp"
#include "service/hub/platform/windows/handle.hpp"

namespace orvane::hub::windows {

expected<bool, DWORD> process_runs_file(HANDLE process, HANDLE file) {
    std::wstring name(32768, L'\0');
    // In: the buffer's capacity in characters. Out: the length without the terminating NUL, which
    // the resize below trims to.
    DWORD size = static_cast<DWORD>(name.size());
    if (!::QueryFullProcessImageNameW(process, 0, name.data(), &size)) return unexpected{::GetLastError()};
    name.resize(size);
    // Attributes only: this open neither needs nor takes a share of the file.
    Handle image(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!image) return unexpected{::GetLastError()};
    auto ran = file_identity(image.get());
    if (!ran) return unexpected{ran.error()};
    auto hashed = file_identity(file);
    if (!hashed) return unexpected{hashed.error()};
    // False means both identities were read and differ; a failed read has already returned as an
    // error.
    return *ran == *hashed;
}

}  // namespace orvane::hub::windows
