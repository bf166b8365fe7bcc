// The demo program: the program the service allows when the build names no other, and the
// program the tests launch. Its one argument says what to do:
//
//   stderr:<text>       write <text> to standard error, then exit 0
//   stderr-wait:<text>  write <text> to standard error, then wait until killed
//   stdout:<text>       write <text> to standard output, then exit 0
//   lines:N             write "line 1" .. "line N", each ending in LF, to standard error, exit 0
//   env:NAME            write "NAME=<value>" or, when the environment lacks NAME, "NAME unset",
//                       and LF to standard error, then exit 0
//   exit                exit 0 at once
//   grandchild          start a copy of this program that inherits standard error, waits 2 s,
//                       writes "grandchild done" and LF to it and exits; then write
//                       "grandchild started" and LF and wait until killed (so the pipe stays
//                       open after this program has been stopped)
//   sandbox-probe:<folder>[:<folder>...]
//                       try what an ordinary program does under a service sandbox and write one
//                       line per try to standard error, "<what>: ok" or "<what>: <error text>":
//                       "write <folder>" for each folder (create, write and remove a file there),
//                       then on POSIX "read /proc/meminfo", "see /proc/1" (another user's
//                       process), "shm_open /orvane-sandbox-probe" (a POSIX shared memory object,
//                       kept), "umask <octal>" and "no_new_privs <0|1>"; then "probe done" and
//                       wait until killed (so that the shared memory object has a live owner)
//   cmdline:<anything>  write "command line (hex) <hex of the bytes>" and LF to standard error,
//                       then exit 0; on Windows the bytes are GetCommandLineA's, the line a
//                       narrow main() is split from (on POSIX there is none: empty hex)
//   self                write "argv0 <argv[0]>", LF, "image <the running executable's own
//                       path>", LF to standard error, then exit 0
//   anything else       write "orvane demo program: argument (hex) <hex of the argument bytes>,
//                       argc N" and LF to standard error, then wait until killed; with no
//                       argument the hex is empty
//
// <text> understands the escapes \n \r \t \\ and \xHH (two hex digits); any other backslash
// is kept as it is. Output is written as raw bytes, with no line-end translation.
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

constexpr char GRANDCHILD_ARG[] = "grandchild-of-demo";

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
static void use_raw_output() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}
// Runs this executable again with GRANDCHILD_ARG, inheriting our standard error handle.
static void platform_probes() {}
static std::string narrow_command_line() { return GetCommandLineA(); }
static std::string own_image() {
    char path[32768];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    return std::string(path, length < sizeof path ? length : 0);
}
// Returns whether the caller is the grandchild: never here, since it is a new process.
static bool start_grandchild() {
    wchar_t path[MAX_PATH];
    if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return false;
    std::wstring command = L"\"" + std::wstring(path) + L"\" grandchild-of-demo";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(path, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
    return false;
}
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
static void use_raw_output() {}
static std::string result_of(bool ok) { return ok ? "ok" : std::strerror(errno); }
// What the sandbox of a service may take from the program: /proc beyond its own processes,
// shared memory, and the mode and privileges its files and children get.
static void platform_probes() {
    std::string lines;
    std::FILE* meminfo = std::fopen("/proc/meminfo", "r");
    char byte = 0;
    lines += "read /proc/meminfo: " + result_of(meminfo && std::fread(&byte, 1, 1, meminfo) == 1) + "\n";
    if (meminfo) std::fclose(meminfo);
    struct stat info {};
    lines += "see /proc/1: " + result_of(::stat("/proc/1", &info) == 0) + "\n";
    const int shm = ::shm_open("/orvane-sandbox-probe", O_CREAT | O_RDWR, 0600);
    lines += "shm_open /orvane-sandbox-probe: " + result_of(shm >= 0) + "\n";
    const mode_t mask = ::umask(0);
    ::umask(mask);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mask));
    lines += std::string("umask ") + octal + "\n";
    lines += "no_new_privs " + std::to_string(::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0)) + "\n";
    std::fwrite(lines.data(), 1, lines.size(), stderr);
}
static std::string narrow_command_line() { return {}; }
static std::string own_image() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
    return std::string(path, length > 0 ? static_cast<std::size_t>(length) : 0);
}
// Returns whether the caller is the grandchild: the forked copy, sharing standard error.
static bool start_grandchild() { return ::fork() == 0; }
#endif

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char e = text[i + 1];
        if (e == 'n') out.push_back('\n');
        else if (e == 'r') out.push_back('\r');
        else if (e == 't') out.push_back('\t');
        else if (e == '\\') out.push_back('\\');
        else if (e == 'x' && i + 3 < text.size() && hex_value(text[i + 2]) >= 0 && hex_value(text[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 2]) * 16 + hex_value(text[i + 3])));
            i += 2;
        } else {
            out.push_back('\\');
            continue;
        }
        ++i;
    }
    return out;
}

void write(std::FILE* stream, std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

[[noreturn]] void wait_until_killed() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Creates, writes and removes a file in each folder of a ':'-separated list.
std::string probe_writes(std::string_view folders) {
    std::string lines;
    while (!folders.empty()) {
        const std::string folder(folders.substr(0, folders.find(':')));
        folders.remove_prefix(std::min(folders.size(), folder.size() + 1));
        const std::string file = folder + "/orvane-sandbox-probe.txt";
        std::FILE* stream = std::fopen(file.c_str(), "w");
        bool ok = stream != nullptr && std::fputs("probe\n", stream) >= 0;
        if (stream) ok = std::fclose(stream) == 0 && ok;
        const std::string result = ok ? "ok" : std::strerror(errno);
        std::remove(file.c_str());
        lines += "write " + folder + ": " + result + "\n";
    }
    return lines;
}

bool take_prefix(std::string_view& text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) return false;
    text.remove_prefix(prefix.size());
    return true;
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(digits[static_cast<unsigned char>(c) & 0x0F]);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    use_raw_output();
    std::string_view arg = argc > 1 ? std::string_view(argv[1]) : std::string_view();

    if (arg == "exit") return 0;
    if (arg == GRANDCHILD_ARG || (arg == "grandchild" && start_grandchild())) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        write(stderr, "grandchild done\n");
        return 0;
    }
    if (arg == "grandchild") {
        write(stderr, "grandchild started\n");
        wait_until_killed();
    }
    if (take_prefix(arg, "stderr:")) {
        write(stderr, decode(arg));
        return 0;
    }
    if (take_prefix(arg, "stderr-wait:")) {
        write(stderr, decode(arg));
        wait_until_killed();
    }
    if (take_prefix(arg, "stdout:")) {
        write(stdout, decode(arg));
        return 0;
    }
    if (take_prefix(arg, "env:")) {
        const std::string name(arg);
        const char* value = std::getenv(name.c_str());
        write(stderr, value != nullptr ? name + "=" + value + "\n" : name + " unset\n");
        return 0;
    }
    if (take_prefix(arg, "sandbox-probe:")) {
        write(stderr, probe_writes(arg));
        platform_probes();
        write(stderr, "probe done\n");
        wait_until_killed();
    }
    if (take_prefix(arg, "lines:")) {
        const long count = std::strtol(std::string(arg).c_str(), nullptr, 10);
        for (long i = 1; i <= count; ++i) write(stderr, "line " + std::to_string(i) + "\n");
        return 0;
    }

    if (take_prefix(arg, "cmdline:")) {
        write(stderr, "command line (hex) " + hex(narrow_command_line()) + "\n");
        return 0;
    }
    if (arg == "self") {
        write(stderr, std::string("argv0 ") + argv[0] + "\nimage " + own_image() + "\n");
        return 0;
    }

    const std::string line = "orvane demo program: argument (hex) " + hex(arg) + ", argc " + std::to_string(argc) + "\n";
    write(stderr, line);
    wait_until_killed();
}
