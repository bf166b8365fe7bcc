// The Windows program file against the real system calls, under Wine: the digest read through
// a guard that keeps the file in place, and the paths refused before or after opening.
#include "windows_test_support.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "service/hub/admission/sha256.hpp"

namespace orvane::hub {
namespace {

using namespace windows_testing;

// Opens files by path and expected size, then checks the digest or the refusal. Each test writes
// small files into the fixture's own folder and opens them either with open_program_file and a
// chosen size, or with open_at_its_size, which first asks for the current size. The constant is
// the SHA-256 of the three bytes "abc", which several tests write and hash.
constexpr char ABC_SHA256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

using WindowsProgramFileTest = TempDir;

TEST_F(WindowsProgramFileTest, HashesThroughAGuardThatKeepsTheFileInPlace) {
    const std::string path = write_file("abc.bin", "abc");
    {
        // The inner block bounds the guard's life: the file has to be released at its closing
        // brace, or the exclusive open that follows would fail.
        auto file = open_at_its_size(path);
        ASSERT_TRUE(file.has_value()) << file.error().message();
        EXPECT_EQ(file->digest_hex(), ABC_SHA256);
        EXPECT_EQ(file->path(), path);

        // While the file is held, nobody may rewrite or delete it: the launch runs what was hashed.
        HANDLE writer = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
        // The writer offered every kind of sharing, so the refusal comes from the share mode of
        // the handle already open, which the sharing violation confirms.
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
        EXPECT_FALSE(::DeleteFileA(path.c_str()));
    }
    // Share mode 0 asks for sole use, so a handle still open from the block above would make this
    // fail.
    HANDLE writer = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE) << "released with the ProgramFile";
    ::CloseHandle(writer);
}

TEST_F(WindowsProgramFileTest, DigestsAcrossReadBufferBoundaries) {
    // Empty, one byte either side of 4096, 4096 itself, and 12289: three full blocks and one byte
    // over.
    for (std::size_t size : {0u, 4095u, 4096u, 4097u, 3u * 4096u + 1u}) {
        std::string content(size, '\0');
        // Bytes run 1, 8, 15 and so on, so neighbours differ and a shifted or repeated byte
        // changes the digest.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 1);
        const std::string path = write_file("size" + std::to_string(size), content);
        auto file = open_at_its_size(path);
        ASSERT_TRUE(file.has_value()) << size;
        Sha256 reference;
        reference.update(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
        EXPECT_EQ(file->digest_hex(), hex_text(reference.finish())) << size;
    }
}

TEST_F(WindowsProgramFileTest, RefusesWhatIsNotAReadableDiskFile) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL in the string; a plain literal would end there and append
    // nothing, leaving a valid path.
    const std::vector<std::string> refused{
        dir_ + "\\missing.exe",  // no such file
        dir_,                    // a directory
        "",                      // nothing
        write_file("nul.bin", "x") + "\0tail"s,  // NUL inside
        "\xff\xfe.exe",          // not UTF-8
        "NUL",                   // a device, not a disk file
        // Other machines, devices and the object manager's namespace: refused before any open.
        "\\\\server\\share\\tool.exe",
        "//server/share/tool.exe",
        "\\\\?\\UNC\\server\\share\\tool.exe",
        "\\\\server@8080\\share\\tool.exe",
        "\\\\.\\pipe\\orvane-test",
        "\\\\.\\PhysicalDrive0",
        "\\\\.\\C:",
        "\\\\?\\C:",
        "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\windows\\notepad.exe",
        "\\\\?\\Volume{00000000-0000-0000-0000-000000000043}\\windows\\notepad.exe",
        "\\??\\C:\\windows\\notepad.exe",
    };
    // Size 1 matches nul.bin, so a path cut short at its NUL would open and fail the test.
    for (const auto& path : refused) {
        EXPECT_FALSE(open_program_file(path, 1).has_value()) << path;
    }
}

TEST_F(WindowsProgramFileTest, RefusesAPathWithACharacterNoNameCanHoldThoughItResolvesToAFile) {
    const std::string path = write_file("abc.bin", "abc");
    // The plain path opens with the same size, so the refusals below are due to the spelling
    // alone.
    ASSERT_TRUE(open_program_file(path, 3).has_value());
    // Each resolves to abc.bin once ".." has taken away the component that holds the character.
    for (const std::string bad : {"x\" --injected v \"", "a<b", "a>b", "a|b", "*", "?", "tab\there"}) {
        const std::string through = dir_ + "\\" + bad + "\\..\\abc.bin";
        EXPECT_FALSE(open_program_file(through, 3).has_value()) << through;
    }
}

TEST_F(WindowsProgramFileTest, RefusesAFileOfAnotherSizeUnread) {
    const std::string path = write_file("abc.bin", "abc");
    // Zero is refused like any other wrong size; open_at_its_size passes it when the size cannot
    // be told.
    for (const std::uint64_t size : {std::uint64_t{2}, std::uint64_t{4}, std::uint64_t{0}}) {
        auto file = open_program_file(path, size);
        ASSERT_FALSE(file.has_value()) << size;
        EXPECT_EQ(file.error().value(), ERROR_BAD_FORMAT) << size;
    }
}

TEST_F(WindowsProgramFileTest, OpensLongAndRelativePaths) {
    // Past the old 260-character limit.
    std::string deep = dir_;
    // Each pass adds 41 characters, so the deepest folder ends up 300 to 340 long.
    while (deep.size() < 300) {
        deep += "\\" + std::string(40, 'd');
        ASSERT_TRUE(::CreateDirectoryW(std::wstring(L"\\\\?\\" + std::wstring(deep.begin(), deep.end())).c_str(),
                                       nullptr));
        // Parents are recorded before children, so walking the list backwards removes the deepest
        // first.
        created_.push_back(deep);
    }
    const std::string long_path = deep + "\\abc.bin";
    const std::wstring wide_long = L"\\\\?\\" + std::wstring(long_path.begin(), long_path.end());
    // Not made with write_file, which passes its path without the long-path prefix; it is
    // therefore deleted by hand below.
    HANDLE h = ::CreateFileW(wide_long.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(h, "abc", 3, &written, nullptr);
    ::CloseHandle(h);
    auto file = open_program_file(long_path, 3);
    ASSERT_TRUE(file.has_value()) << file.error().message();
    EXPECT_EQ(file->digest_hex(), ABC_SHA256);
    ::DeleteFileW(wide_long.c_str());
    // Removes the folders TearDown's unprefixed calls may find too long: with lengths 228, 269 and
    // 310, the last two go and 228 is left to TearDown. This has to precede the next write_file,
    // whose short path at the end of the list would stop the loop at once.
    for (auto it = created_.rbegin(); it != created_.rend() && it->size() >= 300 - 41; ++it) {
        ::RemoveDirectoryW(std::wstring(L"\\\\?\\" + std::wstring(it->begin(), it->end())).c_str());
    }

    // The long-path form of a local drive path opens as it is.
    auto prefixed = open_at_its_size("\\\\?\\" + write_file("prefixed.bin", "abc"));
    ASSERT_TRUE(prefixed.has_value()) << prefixed.error().message();
    EXPECT_EQ(prefixed->digest_hex(), ABC_SHA256);
    std::string demo = ORVANE_DEMO_PROGRAM;
    // The prefix turns off path normalisation, so forward slashes would not be taken as
    // separators.
    std::replace(demo.begin(), demo.end(), '/', '\\');
    auto prefixed_demo = open_at_its_size("\\\\?\\" + demo);
    ASSERT_TRUE(prefixed_demo.has_value()) << prefixed_demo.error().message() << " " << demo;

    // Relative to the current directory.
    write_file("rel.bin", "abc");
    char saved[MAX_PATH];
    ::GetCurrentDirectoryA(MAX_PATH, saved);
    ASSERT_TRUE(::SetCurrentDirectoryA(dir_.c_str()));
    // The current directory belongs to the whole process, so it is restored before the assertion,
    // which could leave the test early; Windows also will not remove a folder that is still
    // current.
    auto relative = open_program_file("rel.bin", 3);
    ::SetCurrentDirectoryA(saved);
    ASSERT_TRUE(relative.has_value());
    EXPECT_EQ(relative->digest_hex(), ABC_SHA256);
}

}  // namespace
}  // namespace orvane::hub
