// What several of the Windows unit tests share: a temporary folder, the program file opened at
// its size, the child's standard error read up to a line, the demo program's processes counted,
// Winsock started, and whether the tests run under Wine.
#pragma once

// Before <windows.h>, which would otherwise bring in the old Winsock header.
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "service/hub/admission/digest_text.hpp"
#include "service/hub/admission/program_file.hpp"
#include "service/hub/supervision/child_process.hpp"

namespace orvane::hub::windows_testing {

// Opens `path` as the program of whatever size the file has now (0 when that cannot be told).
inline expected<ProgramFile, std::error_code> open_at_its_size(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    std::uint64_t size = 0;
    if (::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data))
        size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return open_program_file(path, size);
}

// A fresh folder under the temporary directory, removed (best effort) afterwards.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char base[MAX_PATH];
        ::GetTempPathA(MAX_PATH, base);
        dir_ = std::string(base) + "orvane-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
               std::to_string(counter_++);
        ASSERT_TRUE(::CreateDirectoryA(dir_.c_str(), nullptr));
    }
    void TearDown() override {
        for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
            if (!::DeleteFileA(it->c_str())) ::RemoveDirectoryA(it->c_str());
        }
        ::RemoveDirectoryA(dir_.c_str());
    }

    std::string write_file(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "\\" + name;
        HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
        DWORD written = 0;
        ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        ::CloseHandle(h);
        created_.push_back(path);
        return path;
    }

    std::string dir_;
    std::vector<std::string> created_;
    // One count for the whole test program, so that no two tests share a folder.
    static inline int counter_ = 0;
};

// Reads the child's standard error until `text` has arrived or the stream ends.
inline std::string read_until(StderrReader& reader, const std::string& text) {
    std::string seen;
    char buffer[256];
    while (seen.find(text) == std::string::npos) {
        auto n = reader.read(buffer);
        if (!n || *n == 0) break;
        seen.append(buffer, *n);
    }
    return seen;
}

inline std::string hex_of(const std::string& s) {
    return hex_text(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

// How many processes of the demo program run now, under any name that contains it.
inline std::size_t demo_processes() {
    std::size_t count = 0;
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
        if (std::wstring(entry.szExeFile).find(L"orvane-demo-program") != std::wstring::npos) ++count;
    }
    ::CloseHandle(snapshot);
    return count;
}

inline bool under_wine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class Winsock {
public:
    Winsock() {
        WSADATA data;
        ok_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Winsock() {
        if (ok_) ::WSACleanup();
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

}  // namespace orvane::hub::windows_testing
