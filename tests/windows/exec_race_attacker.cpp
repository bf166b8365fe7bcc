// The attacker of the Windows exec race, and its impostor in one executable.
//
//   exec_race_attacker race <target> <good> <stop-flag>
//       Until <stop-flag> exists, keeps swapping the bytes at <target> between the good
//       program's bytes (read from <good>) and its own: rewritten in place, and replaced by
//       renaming another file over it. Then prints
//       "rewrites <ok> refused <n> replaces <ok> refused <n>" on standard output.
//   exec_race_attacker swap <folder> <name> <stop-flag>
//       Until <stop-flag> exists, keeps swapping the folder that holds the good program: renames
//       <folder> to "<folder>.away", creates a new <folder> with its own bytes as <name> in it,
//       then removes that again (retrying while it is in use) and renames the good folder back.
//       Then prints "swaps <ok> refused <n> impostor-markers <n>" on standard output, the
//       last being how often the impostor ran from the folder.
//   exec_race_attacker <anything else>
//       The impostor: creates "<its own path>.ran" and writes "impostor ran" and LF to
//       standard error. If the service ever runs these bytes, the marker shows it.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::vector<char> read_all(const wchar_t* path) {
    std::vector<char> bytes;
    HANDLE h = ::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    ::CloseHandle(h);
    return bytes;
}

// Opens `path` for writing with every kind of sharing, so the only thing that can refuse it
// is a handle somebody else holds without write sharing.
bool write_all(const wchar_t* path, const std::vector<char>& bytes, DWORD disposition) {
    HANDLE h = ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             disposition, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = ::SetEndOfFile(h) &&
                    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    ::CloseHandle(h);
    return ok;
}

bool exists(const wchar_t* path) { return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

int race(const wchar_t* target, const wchar_t* good_path, const wchar_t* stop_flag) {
    wchar_t own_path[MAX_PATH];
    if (::GetModuleFileNameW(nullptr, own_path, MAX_PATH) == 0) return 2;
    const std::vector<char> good = read_all(good_path);
    const std::vector<char> bad = read_all(own_path);
    if (good.empty() || bad.empty()) return 2;
    const std::wstring side = std::wstring(target) + L".new";

    unsigned long rewrites = 0, rewrites_refused = 0, replaces = 0, replaces_refused = 0;
    for (unsigned long round = 0; !exists(stop_flag); ++round) {
        // Half the time the bytes at the path are the impostor's, in each of two ways.
        for (const std::vector<char>* bytes : {&bad, &good}) {
            if (round % 2 == 0) {
                (write_all(target, *bytes, OPEN_ALWAYS) ? rewrites : rewrites_refused)++;
            } else {
                const bool ok = write_all(side.c_str(), *bytes, CREATE_ALWAYS) &&
                                ::MoveFileExW(side.c_str(), target, MOVEFILE_REPLACE_EXISTING);
                (ok ? replaces : replaces_refused)++;
            }
        }
    }
    std::printf("rewrites %lu refused %lu replaces %lu refused %lu\n", rewrites, rewrites_refused, replaces,
                replaces_refused);
    return 0;
}

// Removes the impostor's folder; its program may be in use (being hashed, or running) for a
// moment, and a running impostor may still be writing its marker. Returns whether the
// impostor left its marker there.
bool remove_folder(const std::wstring& folder, const std::wstring& file) {
    const std::wstring marker = file + L".ran";
    while (!::DeleteFileW(file.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) ::Sleep(1);
    bool ran = false;
    while (!::RemoveDirectoryW(folder.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        if (exists(marker.c_str())) {
            ran = true;
            ::DeleteFileW(marker.c_str());
        }
        ::Sleep(1);
    }
    return ran;
}

int swap(const wchar_t* folder, const wchar_t* name, const wchar_t* stop_flag) {
    wchar_t own_path[MAX_PATH];
    if (::GetModuleFileNameW(nullptr, own_path, MAX_PATH) == 0) return 2;
    const std::wstring away = std::wstring(folder) + L".away";
    const std::wstring impostor = std::wstring(folder) + L"\\" + name;
    unsigned long swaps = 0, refused = 0, markers = 0;
    while (!exists(stop_flag)) {
        // A folder that is held open without delete sharing cannot be renamed.
        if (!::MoveFileExW(folder, away.c_str(), 0)) {
            ++refused;
            continue;
        }
        ++swaps;
        if (::CreateDirectoryW(folder, nullptr)) {
            ::CopyFileW(own_path, impostor.c_str(), FALSE);
            ::Sleep(swaps % 3);
            if (remove_folder(folder, impostor)) ++markers;
        }
        while (!::MoveFileExW(away.c_str(), folder, 0)) ::Sleep(1);
    }
    std::printf("swaps %lu refused %lu impostor-markers %lu\n", swaps, refused, markers);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 5 && std::wcscmp(argv[1], L"race") == 0) return race(argv[2], argv[3], argv[4]);
    if (argc == 5 && std::wcscmp(argv[1], L"swap") == 0) return swap(argv[2], argv[3], argv[4]);

    wchar_t own_path[MAX_PATH];
    if (::GetModuleFileNameW(nullptr, own_path, MAX_PATH) != 0) {
        const std::wstring marker = std::wstring(own_path) + L".ran";
        HANDLE h = ::CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    std::fputs("impostor ran\n", stderr);
    std::fflush(stderr);
    return 0;
}
