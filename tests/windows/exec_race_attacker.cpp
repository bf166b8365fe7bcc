// The attacker of the Windows exec race, and its impostor in one executable.
//
//   exec_race_attacker race <target> <good> <stop-flag>
//       Until <stop-flag> exists, keeps swapping the bytes at <target> between the good
//       program's bytes (read from <good>) and its own: rewritten in place, and replaced by
//       renaming another file over it. Then prints
//       "rewrites <ok> refused <n> replaces <ok> refused <n>" on standard output.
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 5 && std::wcscmp(argv[1], L"race") == 0) return race(argv[2], argv[3], argv[4]);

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
