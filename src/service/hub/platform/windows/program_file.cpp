// Opening and hashing the program a start request names, on Windows.
//
// Only a plain file on a local drive is opened: the path is classified before anything is
// opened and again once it is absolute, a path holding a character no file name can hold is
// refused first (windows_path_rules.hpp), the open asks for
// identification-level impersonation only (so no pipe or server at the other end could act as
// the service's account), and the opened handle must be a disk file that is neither a folder
// nor remote. Every refusal is an error, which the start route shows as an unreadable file.
#include "service/hub/admission/program_file.hpp"

#include <windows.h>

#include <array>
#include <cstdint>
#include <utility>

#include "service/hub/admission/digest_text.hpp"
#include "service/hub/admission/sha256.hpp"
#include "service/hub/platform/windows/program_file_impl.hpp"
#include "service/hub/platform/windows/wide_text.hpp"
#include "service/hub/platform/windows/win_error.hpp"
#include "service/hub/admission/windows_path_rules.hpp"

namespace orvane::hub {

ProgramFile::ProgramFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProgramFile::~ProgramFile() = default;
ProgramFile::ProgramFile(ProgramFile&&) noexcept = default;
ProgramFile& ProgramFile::operator=(ProgramFile&&) noexcept = default;

const std::string& ProgramFile::path() const { return impl_->path; }
const std::string& ProgramFile::digest_hex() const { return impl_->digest_hex; }

namespace {

using windows::os_error;

// The absolute form with the \\?\ prefix, so paths past the old 260-character limit open,
// or an error when the path is not (or does not become) one on a local drive.
expected<std::wstring, DWORD> long_path_form(const std::wstring& path) {
    if (!may_resolve_to_local_drive(path)) return unexpected{DWORD{ERROR_BAD_PATHNAME}};
    if (path.starts_with(LONG_PATH_PREFIX)) return path;  // checked above: "\\?\X:\..."
    DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return unexpected{::GetLastError()};
    std::wstring full(size, L'\0');
    size = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (size == 0 || size >= full.size()) return unexpected{size == 0 ? ::GetLastError() : DWORD{ERROR_INVALID_NAME}};
    full.resize(size);
    // A relative path under a current directory on a share becomes UNC, and reserved device
    // names (NUL, CON, ...) come back in device form.
    if (!is_local_drive_path(full)) return unexpected{DWORD{ERROR_BAD_PATHNAME}};
    return std::wstring(LONG_PATH_PREFIX) + full;
}

// A file to hash must be a plain file on a local disk: not a pipe, console or device (which
// could block or never end), not a folder, not a file served from another machine.
DWORD refuse_unless_plain_local_file(HANDLE file) {
    if (::GetFileType(file) != FILE_TYPE_DISK) return ERROR_INVALID_FUNCTION;
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) return ::GetLastError();
    if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_DIRECTORY;
    // Only files opened through a network redirector have a remote protocol.
    FILE_REMOTE_PROTOCOL_INFO remote{};
    if (::GetFileInformationByHandleEx(file, FileRemoteProtocolInfo, &remote, sizeof remote)) return ERROR_BAD_NETPATH;
    return ERROR_SUCCESS;
}

}  // namespace

expected<ProgramFile, std::error_code> open_program_file(const std::string& path, std::uint64_t required_size) {
    if (path.find('\0') != std::string::npos) return unexpected{os_error(ERROR_INVALID_NAME)};
    auto wide = windows::utf8_to_wide(path);
    if (!wide) return unexpected{os_error(wide.error())};
    if (wide->empty()) return unexpected{os_error(ERROR_PATH_NOT_FOUND)};
    // Before anything is made absolute or opened: ".." could hide such a character from the
    // open, but not from the command line, which carries the caller's text.
    if (holds_character_no_name_can_hold(*wide)) return unexpected{os_error(ERROR_INVALID_NAME)};
    auto open_path = long_path_form(*wide);
    if (!open_path) return unexpected{os_error(open_path.error())};

    auto impl = std::make_unique<ProgramFile::Impl>();
    impl->path = path;
    impl->wide_path = std::move(*wide);
    // Read sharing only: this handle is the guard that keeps the hashed bytes in place
    // until the launch. A directory fails here (no backup semantics asked for).
    impl->guard = windows::Handle(::CreateFileW(open_path->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!impl->guard) return unexpected{os_error(::GetLastError())};
    if (const DWORD refused = refuse_unless_plain_local_file(impl->guard.get())) return unexpected{os_error(refused)};

    // A file of any other size cannot be the allowed program: it is refused unread.
    LARGE_INTEGER file_size{};
    if (!::GetFileSizeEx(impl->guard.get(), &file_size)) return unexpected{os_error(::GetLastError())};
    if (file_size.QuadPart < 0 || static_cast<std::uint64_t>(file_size.QuadPart) != required_size)
        return unexpected{os_error(ERROR_BAD_FORMAT)};

    if (const std::error_code unavailable = sha256_available()) return unexpected{unavailable};
    Sha256 sha;
    std::array<std::uint8_t, 4096> buffer;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(impl->guard.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) break;
            return unexpected{os_error(error)};
        }
        if (got == 0) break;
        sha.update(std::span<const std::uint8_t>(buffer.data(), got));
    }
    impl->digest_hex = hex_text(sha.finish());
    return ProgramFile(std::move(impl));
}

}  // namespace orvane::hub
