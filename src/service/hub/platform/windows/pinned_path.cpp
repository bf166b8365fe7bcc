#include "service/hub/platform/windows/pinned_path.hpp"

#include "service/hub/admission/windows_path_rules.hpp"
#include "service/hub/platform/windows/file_identity.hpp"

namespace orvane::hub::windows {

expected<PinnedPath, DWORD> pin_final_path(HANDLE file) {
    auto path = final_path(file);
    if (!path) return unexpected{path.error()};
    // "\\?\C:\": the volume's root cannot be renamed; the folders start after it.
    const std::size_t root_end = path->find(L'\\', LONG_PATH_PREFIX.size());
    if (!path->starts_with(LONG_PATH_PREFIX) || root_end == std::wstring::npos) {
        return unexpected{DWORD{ERROR_BAD_PATHNAME}};
    }

    PinnedPath pinned;
    // The root ("\\?\C:\", with its backslash: without it the name is the volume device)
    // cannot be renamed; it is held only to read its security when the program lies in it.
    for (std::size_t end = root_end + 1; end != std::wstring::npos; end = path->find(L'\\', end + 1)) {
        const bool root = end == root_end + 1;
        const std::wstring folder = path->substr(0, end);
        // Listing access is a read access, so the sharing mode below is enforced against
        // every later opener: no one may open the folder to delete (rename) it or to write it
        // while it is held. The reparse point itself is opened, never followed.
        Handle held(::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                                  root ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!held) return unexpected{::GetLastError()};
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(held.get(), &info)) return unexpected{::GetLastError()};
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (!root && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
            return unexpected{DWORD{ERROR_FILE_INVALID}};
        }
        pinned.folders.push_back(std::move(held));
    }

    // Each folder was opened by name after its parent was held, and none can move now; if the
    // file is still named by the same path, that path runs through the held folders to it.
    auto again = final_path(file);
    if (!again) return unexpected{again.error()};
    if (*again != *path) return unexpected{DWORD{ERROR_FILE_INVALID}};
    // And the name must lead to the file itself: a system whose final path of a handle does
    // not follow a renamed folder (Wine keeps the name the file was opened by) would
    // otherwise hand over a path that now names another file.
    Handle named(::CreateFileW(path->c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!named) return unexpected{::GetLastError()};
    auto named_identity = file_identity(named.get());
    if (!named_identity) return unexpected{named_identity.error()};
    auto file_id = file_identity(file);
    if (!file_id) return unexpected{file_id.error()};
    if (*named_identity != *file_id) return unexpected{DWORD{ERROR_FILE_INVALID}};
    pinned.path = std::move(*path);
    return pinned;
}

}  // namespace orvane::hub::windows
