// The Windows back-ends against the real system calls, run under Wine: the guarded digest
// read, the launch with its command line and handle list, the stderr pipe, and error texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "service/hub/child_process.hpp"
#include "service/hub/digest_text.hpp"
#include "service/hub/os_error.hpp"
#include "service/hub/program_file.hpp"
#include "service/hub/sha256.hpp"

namespace orvane::hub {
namespace {

constexpr char ABC_SHA256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Opens `path` as the program of whatever size the file has now (0 when that cannot be told).
expected<ProgramFile, std::error_code> open_at_its_size(const std::string& path) {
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
    static inline int counter_ = 0;
};

using WindowsProgramFile = TempDir;

TEST_F(WindowsProgramFile, HashesThroughAGuardThatKeepsTheFileInPlace) {
    const std::string path = write_file("abc.bin", "abc");
    {
        auto file = open_at_its_size(path);
        ASSERT_TRUE(file.has_value()) << file.error().message();
        EXPECT_EQ(file->digest_hex(), ABC_SHA256);
        EXPECT_EQ(file->path(), path);

        // While the file is held, nobody may rewrite or delete it: the launch runs what was hashed.
        HANDLE writer = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
        EXPECT_FALSE(::DeleteFileA(path.c_str()));
    }
    HANDLE writer = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE) << "released with the ProgramFile";
    ::CloseHandle(writer);
}

TEST_F(WindowsProgramFile, DigestsAcrossReadBufferBoundaries) {
    for (std::size_t size : {0u, 4095u, 4096u, 4097u, 3u * 4096u + 1u}) {
        std::string content(size, '\0');
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 1);
        const std::string path = write_file("size" + std::to_string(size), content);
        auto file = open_at_its_size(path);
        ASSERT_TRUE(file.has_value()) << size;
        Sha256 reference;
        reference.update(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
        EXPECT_EQ(file->digest_hex(), hex_text(reference.finish())) << size;
    }
}

TEST_F(WindowsProgramFile, RefusesWhatIsNotAReadableDiskFile) {
    using namespace std::string_literals;
    const std::vector<std::string> refused{
        dir_ + "\\missing.exe",  // no such file
        dir_,                    // a directory
        "",                      // nothing
        write_file("nul.bin", "x") + "\0tail"s,  // NUL inside
        "\xff\xfe.exe",          // not UTF-8
        "NUL",                   // a device, not a disk file
    };
    for (const auto& path : refused) {
        EXPECT_FALSE(open_program_file(path, 1).has_value()) << path;
    }
}

TEST_F(WindowsProgramFile, RefusesAFileOfAnotherSizeUnread) {
    const std::string path = write_file("abc.bin", "abc");
    for (const std::uint64_t size : {std::uint64_t{2}, std::uint64_t{4}, std::uint64_t{0}}) {
        auto file = open_program_file(path, size);
        ASSERT_FALSE(file.has_value()) << size;
        EXPECT_EQ(file.error().value(), ERROR_BAD_FORMAT) << size;
    }
}

TEST_F(WindowsProgramFile, OpensLongAndRelativePaths) {
    // Past the old 260-character limit.
    std::string deep = dir_;
    while (deep.size() < 300) {
        deep += "\\" + std::string(40, 'd');
        ASSERT_TRUE(::CreateDirectoryW(std::wstring(L"\\\\?\\" + std::wstring(deep.begin(), deep.end())).c_str(),
                                       nullptr));
        created_.push_back(deep);
    }
    const std::string long_path = deep + "\\abc.bin";
    const std::wstring wide_long = L"\\\\?\\" + std::wstring(long_path.begin(), long_path.end());
    HANDLE h = ::CreateFileW(wide_long.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(h, "abc", 3, &written, nullptr);
    ::CloseHandle(h);
    auto file = open_program_file(long_path, 3);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    EXPECT_EQ(file->digest_hex(), ABC_SHA256);
    ::DeleteFileW(wide_long.c_str());
    for (auto it = created_.rbegin(); it != created_.rend() && it->size() >= 300 - 41; ++it) {
        ::RemoveDirectoryW(std::wstring(L"\\\\?\\" + std::wstring(it->begin(), it->end())).c_str());
    }

    // Relative to the current directory.
    write_file("rel.bin", "abc");
    char saved[MAX_PATH];
    ::GetCurrentDirectoryA(MAX_PATH, saved);
    ASSERT_TRUE(::SetCurrentDirectoryA(dir_.c_str()));
    auto relative = open_program_file("rel.bin", 3);
    ::SetCurrentDirectoryA(saved);
    ASSERT_TRUE(relative.has_value());
    EXPECT_EQ(relative->digest_hex(), ABC_SHA256);
}

// Reads the child's standard error until `text` has arrived or the stream ends.
std::string read_until(StderrReader& reader, const std::string& text) {
    std::string seen;
    char buffer[256];
    while (seen.find(text) == std::string::npos) {
        auto n = reader.read(buffer);
        if (!n || *n == 0) break;
        seen.append(buffer, *n);
    }
    return seen;
}

std::string hex_of(const std::string& s) {
    return hex_text(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

TEST(WindowsChild, TheArgumentArrivesExactlyAsTheOneArgument) {
    auto program = open_at_its_size(ORVANE_DEMO_PROGRAM);
    ASSERT_TRUE(program.has_value());
    for (const std::string arg : {"", "two words", "a\"b", "x y\\", "tab\there", "\\\\server\\share\\", "\"\"",
                                  "a\\\\\"b c", " lead ", "end\\\\"}) {
        auto child = spawn_child(*program, arg);
        ASSERT_TRUE(child.has_value()) << child.error().message();
        const std::string line = "argument (hex) " + hex_of(arg) + ", argc 2\n";
        EXPECT_NE(read_until(child->stderr_reader, line).find(line), std::string::npos) << arg;
        child->process.kill_and_reap();
    }
}

TEST(WindowsChild, StderrEndsWhenTheProgramEnds) {
    auto program = open_at_its_size(ORVANE_DEMO_PROGRAM);
    ASSERT_TRUE(program.has_value());
    auto child = spawn_child(*program, "stderr:one\\ntwo");
    ASSERT_TRUE(child.has_value());
    std::string all;
    char buffer[8];  // smaller than the output: several reads
    for (;;) {
        auto n = child->stderr_reader.read(buffer);
        ASSERT_TRUE(n.has_value()) << n.error().message();
        if (*n == 0) break;
        all.append(buffer, *n);
    }
    EXPECT_EQ(all, "one\ntwo");
    child->process.kill_and_reap();  // already ended: no error, returns at once
}

TEST(WindowsChild, InheritsNoHandleButItsStandardOnes) {
    // An inheritable pipe end of the test process: if the child got it, the read end would
    // not see the pipe broken after we close our copy.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));

    auto program = open_at_its_size(ORVANE_DEMO_PROGRAM);
    ASSERT_TRUE(program.has_value());
    auto child = spawn_child(*program, "stderr-wait:up\\n");
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(read_until(child->stderr_reader, "up\n"), "up\n");

    ::CloseHandle(write_end);
    DWORD available = 0;
    EXPECT_FALSE(::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr));
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    ::CloseHandle(read_end);
    child->process.kill_and_reap();
}

TEST(WindowsOsError, SystemMessageThenTheCode) {
    const std::string text = os_error_text(ERROR_FILE_NOT_FOUND);
    const std::string suffix = " (os error 2)";
    ASSERT_GT(text.size(), suffix.size());
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    const char before = text[text.size() - suffix.size() - 1];
    EXPECT_FALSE(before == ' ' || before == '\r' || before == '\n') << text;
    EXPECT_EQ(os_error_text(0x2000FFFF), "Unknown error (os error 536936447)");
}

}  // namespace
}  // namespace orvane::hub
