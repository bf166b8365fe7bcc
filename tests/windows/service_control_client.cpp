// A tiny Service Control Manager client for the Wine tests: Wine's sc.exe cannot send
// arbitrary control codes or show a service's exit code and process id in a fixed form.
//
//   service_control_client control <name> <code>   ControlService; prints "ok <state>" or "error <n>"
//   service_control_client query <name>            prints "state <s> exit <e> pid <p>"
//
// Exit status: 0 when the call succeeded, 2 when it failed, 64 for a usage error.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

int fail(const char* what) {
    std::printf("error %lu\n", static_cast<unsigned long>(::GetLastError()));
    std::fprintf(stderr, "%s failed\n", what);
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 64;
    const bool control = std::wcscmp(argv[1], L"control") == 0;
    if (control && argc < 4) return 64;

    SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return fail("OpenSCManagerW");
    const DWORD access = SERVICE_QUERY_STATUS | SERVICE_INTERROGATE | SERVICE_PAUSE_CONTINUE |
                         SERVICE_USER_DEFINED_CONTROL | SERVICE_STOP;
    SC_HANDLE service = ::OpenServiceW(manager, argv[2], access);
    if (!service) return fail("OpenServiceW");

    int status = 0;
    if (control) {
        SERVICE_STATUS st{};
        const DWORD code = static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10));
        if (::ControlService(service, code, &st)) {
            std::printf("ok %lu\n", static_cast<unsigned long>(st.dwCurrentState));
        } else {
            status = fail("ControlService");
        }
    } else {
        SERVICE_STATUS_PROCESS st{};
        DWORD needed = 0;
        if (::QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof(st),
                                   &needed)) {
            std::printf("state %lu exit %lu pid %lu\n", static_cast<unsigned long>(st.dwCurrentState),
                        static_cast<unsigned long>(st.dwWin32ExitCode), static_cast<unsigned long>(st.dwProcessId));
        } else {
            status = fail("QueryServiceStatusEx");
        }
    }
    ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    std::fflush(stdout);
    return status;
}
