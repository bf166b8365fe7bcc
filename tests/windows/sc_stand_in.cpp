// A stand-in for sc.exe in the MSI test's Wine prefix while msiexec runs (the test puts Wine's
// own back for its queries), since Wine's knows neither "privs" nor "sidtype" and the package
// fails its install when either fails. What a real sc.exe leaves in the service's registry key:
//   privs NAME A/B/...      RequiredPrivileges, REG_MULTI_SZ of the names
//   sidtype NAME none|unrestricted|restricted    ServiceSidType, 0, 1 or 3
//   failure NAME ..., failureflag NAME 1          nothing stored (as Wine's), exit 0
// Every other command fails (exit 1, as Wine's "config" does). A command fails without doing
// anything while C:\sc-fail-<command> exists, so the test can show the install fail.
#include <windows.h>

#include <string>
#include <vector>

namespace {

bool set_service_value(const std::wstring& service, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    const std::wstring key = L"System\\CurrentControlSet\\Services\\" + service;
    HKEY handle = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE, &handle) != ERROR_SUCCESS) return false;
    const bool ok = ::RegSetValueExW(handle, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    ::RegCloseKey(handle);
    return ok;
}

int privs(const std::wstring& service, const std::wstring& list) {
    std::wstring multi;  // "A\0B\0\0"
    for (const wchar_t c : list) multi.push_back(c == L'/' ? L'\0' : c);
    multi.push_back(L'\0');
    multi.push_back(L'\0');
    const DWORD size = static_cast<DWORD>(multi.size() * sizeof(wchar_t));
    return set_service_value(service, L"RequiredPrivileges", REG_MULTI_SZ, multi.data(), size) ? 0 : 1;
}

int sidtype(const std::wstring& service, const std::wstring& kind) {
    DWORD value;
    if (kind == L"none") value = 0;
    else if (kind == L"unrestricted") value = 1;
    else if (kind == L"restricted") value = 3;
    else return 1;
    return set_service_value(service, L"ServiceSidType", REG_DWORD, &value, sizeof value) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 1;
    const std::wstring command = argv[1], service = argv[2];
    if (::GetFileAttributesW((L"C:\\sc-fail-" + command).c_str()) != INVALID_FILE_ATTRIBUTES) return 5;
    if (command == L"privs" && argc == 4) return privs(service, argv[3]);
    if (command == L"sidtype" && argc == 4) return sidtype(service, argv[3]);
    if (command == L"failure" || command == L"failureflag") return 0;
    return 1;
}
