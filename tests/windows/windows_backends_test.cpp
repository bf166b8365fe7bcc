// The Windows back-ends against the real system calls, run under Wine: the guarded digest
// read, the launch with its command line and handle list, the stderr pipe, and error texts.
#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "service/hub/supervision/child_process.hpp"
#include "service/hub/admission/digest_text.hpp"
#include "service/hub/os_error.hpp"
#include "service/hub/admission/program_file.hpp"
#include "service/hub/admission/sha256.hpp"
#include "service/hub/audit/audit_sink.hpp"
#include "service/hub/admission/windows_path_rules.hpp"
#include "service/hub/supervision/command_line.hpp"
#include "service/hub/supervision/command_line_split.hpp"
#include "service/hub/platform/windows/acl_check.hpp"
#include "service/hub/platform/windows/ansi_command_line.hpp"
#include "service/hub/platform/windows/launch_job.hpp"
#include "service/hub/platform/windows/pinned_path.hpp"
#include "service/hub/platform/windows/program_file_impl.hpp"
#include "service/hub/platform/windows/service_sid.hpp"
#include "service/hub/platform/windows/spawn_image.hpp"
#include "service/hub/platform/windows/wide_text.hpp"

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
    for (const auto& path : refused) {
        EXPECT_FALSE(open_program_file(path, 1).has_value()) << path;
    }
}

TEST_F(WindowsProgramFile, RefusesAPathWithACharacterNoNameCanHoldThoughItResolvesToAFile) {
    const std::string path = write_file("abc.bin", "abc");
    ASSERT_TRUE(open_program_file(path, 3).has_value());
    // Each resolves to abc.bin once ".." has taken away the component that holds the character.
    for (const std::string bad : {"x\" --injected v \"", "a<b", "a>b", "a|b", "*", "?", "tab\there"}) {
        const std::string through = dir_ + "\\" + bad + "\\..\\abc.bin";
        EXPECT_FALSE(open_program_file(through, 3).has_value()) << through;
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

    // The long-path form of a local drive path opens as it is.
    auto prefixed = open_at_its_size("\\\\?\\" + write_file("prefixed.bin", "abc"));
    ASSERT_TRUE(prefixed.has_value()) << prefixed.error().message();
    EXPECT_EQ(prefixed->digest_hex(), ABC_SHA256);
    std::string demo = ORVANE_DEMO_PROGRAM;
    std::replace(demo.begin(), demo.end(), '/', '\\');
    auto prefixed_demo = open_at_its_size("\\\\?\\" + demo);
    ASSERT_TRUE(prefixed_demo.has_value()) << prefixed_demo.error().message() << " " << demo;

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

// The demo program copied into the test's own folder: from the build folder it would be refused
// wherever that lies below a folder others may change (under Wine, anything below /tmp).
class WindowsChild : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        demo_ = dir_ + "\\orvane-demo-program.exe";
        ASSERT_TRUE(::CopyFileA(ORVANE_DEMO_PROGRAM, demo_.c_str(), FALSE)) << demo_;
        created_.push_back(demo_);
    }
    std::string demo_;
};

TEST_F(WindowsChild, TheArgumentArrivesExactlyAsTheOneArgument) {
    auto program = open_at_its_size(demo_);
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

// The system's conversion for GetCommandLineA, with the code page as a parameter: the best fit
// the unit tests' model of it assumes (command_line_check_test.cpp).
TEST(WindowsCommandLine, TheSystemConvertsLookAlikesWithBestFit) {
    const struct {
        UINT code_page;
        std::wstring text;
        std::string expected;
    } rows[] = {
        {1252, L"\uFF02\u02BA\u030E", "\"\"\""},
        {1252, L"\u2216\uFF3C", "\\\\"},
        {1252, L"\u2000\u2003\u2006\u3000", "    "},
        {1252, L"\u65E5", "?"},
        {932, L"\u00A5\uFF02", "\\\xFA\x57"},  // a fullwidth quote of its own
        {932, L"\u8868", "\x95\x5C"},
        {949, L"\u20A9\uFF02", "\\\xA3\xA2"},
    };
    for (const auto& row : rows) {
        auto converted = windows::to_code_page(row.text, row.code_page);
        ASSERT_TRUE(converted.has_value()) << row.code_page;
        EXPECT_EQ(*converted, row.expected) << "code page " << row.code_page;
    }
    EXPECT_TRUE(windows::lead_bytes(932).test(0x95));
    EXPECT_FALSE(windows::lead_bytes(932).test(0x5C));
    EXPECT_TRUE(windows::lead_bytes(1252).none());
}

std::size_t demo_processes();

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// What a narrow program really reads, under the code page in force: the demo program writes
// its GetCommandLineA, split here by the service's own splitter (Wine's C runtime splits the
// wide line, so the program's own argc proves nothing). The check must refuse exactly the
// arguments whose line splits into anything but the path and the argument.
TEST_F(WindowsChild, TheCheckAgreesWithWhatANarrowProgramReads) {
    const UINT code_page = ::GetACP();
    auto program = open_at_its_size(demo_);
    ASSERT_TRUE(program.has_value());
    const std::wstring image(demo_.begin(), demo_.end());
    const LeadBytes lead = windows::lead_bytes(code_page);
    std::size_t refused = 0;
    for (const std::string tail : {"a\uFF02 --flag \uFF02b", "x\u2003--evil", "a b\uFF3C\" --evil", "a\u02BAb",
                                   "a\u2216\"b", "x\u3000y", "plain \"quoted\" words", "\u65E5\u672C", "a\uFF3Cb"}) {
        const std::string arg = "cmdline:" + std::string(tail);
        const auto verdict = windows::check_command_line(demo_, arg, code_page);
        auto child = windows::spawn_image(image, program->impl().guard, demo_, arg);
        ASSERT_TRUE(child.has_value()) << os_error_text(child.error());
        const std::string out = read_until(child->stderr_reader, "\n");
        child->process.kill_and_reap();
        const std::string prefix = "command line (hex) ";
        ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
        const std::string narrow = from_hex(out.substr(prefix.size(), out.size() - prefix.size() - 1));
        const std::vector<std::string> read = split_crt_rules(narrow, lead);
        const std::vector<std::string> sent = {*windows::to_code_page(image, code_page),
                                               *windows::to_code_page(windows::utf8_to_wide(arg).value(), code_page)};
        EXPECT_EQ(verdict.has_value(), read != sent) << tail << ": " << narrow;
        if (verdict) ++refused;
    }
    // Under code page 1252 (Wine's default) six of them change the split.
    if (code_page == 1252) {
        EXPECT_EQ(refused, 6u);
    }
}

// The launch itself refuses such an argument, with a text that says why, before any process
// exists.
TEST_F(WindowsChild, AnArgumentANarrowProgramWouldSplitOtherwiseIsNotLaunched) {
    const UINT code_page = ::GetACP();
    const auto quote = windows::to_code_page(L"\uFF02", code_page);
    if (!quote || *quote != "\"")
        GTEST_SKIP() << "code page " << code_page << " has no best fit of U+FF02 to a quote";
    auto program = open_at_its_size(demo_);
    ASSERT_TRUE(program.has_value());
    const std::size_t before = demo_processes();
    auto refused = spawn_child(*program, "cmdline:a\uFF02 --flag \uFF02b");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(os_error_text(refused.error()),
              "The program would not read the arguments it was sent: its command line in the ANSI code page " +
                  std::to_string(code_page) + " splits into 4 arguments, not 2 (os error 1113)");
    EXPECT_EQ(demo_processes(), before);
}

// argv[0] names the file that runs, as its final path, not the caller's text (which may go
// through a ".." or a link the caller can change); the launched record names it too.
TEST_F(WindowsChild, Argv0IsTheFinalPathOfTheFileThatRuns) {
    ASSERT_TRUE(::CreateDirectoryA((dir_ + "\\sub").c_str(), nullptr));
    created_.push_back(dir_ + "\\sub");
    auto program = open_at_its_size(dir_ + "\\sub\\..\\orvane-demo-program.exe");
    ASSERT_TRUE(program.has_value());
    auto child = spawn_child(*program, "self");
    ASSERT_TRUE(child.has_value()) << os_error_text(child.error());
    const std::string out = read_until(child->stderr_reader, "image ");
    const std::string rest = read_until(child->stderr_reader, "\n");
    child->process.kill_and_reap();
    const std::string all = out + rest;
    const std::size_t image_at = all.find("\nimage ");
    ASSERT_EQ(all.rfind("argv0 ", 0), 0u) << all;
    ASSERT_NE(image_at, std::string::npos) << all;
    const std::string argv0 = all.substr(6, image_at - 6);
    const std::string image = all.substr(image_at + 7, all.find('\n', image_at + 7) - image_at - 7);
    EXPECT_EQ(argv0.find(".."), std::string::npos) << argv0;
    const auto name_of = [](const std::string& path) {
        return windows::wide_to_utf8(program_name_for_command_line(windows::utf8_to_wide(path).value()));
    };
    EXPECT_EQ(argv0, name_of(child->runs));
    EXPECT_EQ(argv0, name_of(image));
}

// A stop ends what the program started as well: here a grandchild that would write a line two
// seconds later. It stays in the launch job, so the stop ends it and its line never comes.
TEST_F(WindowsChild, AStopEndsWhatTheProgramStarted) {
    auto program = open_at_its_size(demo_);
    ASSERT_TRUE(program.has_value());
    auto child = spawn_child(*program, "grandchild");
    ASSERT_TRUE(child.has_value()) << os_error_text(child.error());
    ASSERT_NE(read_until(child->stderr_reader, "grandchild started\n").find("grandchild started"), std::string::npos);
    child->process.kill_and_reap();
    // Read to the end of the stream: it ends once every holder of the pipe has ended.
    EXPECT_EQ(read_until(child->stderr_reader, "grandchild done\n"), "");
}

TEST_F(WindowsChild, StderrEndsWhenTheProgramEnds) {
    auto program = open_at_its_size(demo_);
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

TEST_F(WindowsChild, InheritsNoHandleButItsStandardOnes) {
    // An inheritable pipe end of the test process: if the child got it, the read end would
    // not see the pipe broken after we close our copy.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));

    auto program = open_at_its_size(demo_);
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

// Launch checks: the image that runs is the guarded file, found in a folder only trusted
// principals may change, and no batch file is ever handed to cmd.exe.
class WindowsLaunch : public TempDir {
protected:
    // A folder in the test's folder, given the DACL of `sddl` when one is given. (Wine does not
    // take a descriptor at creation, but maps one that is set afterwards.)
    std::string make_folder(const std::string& name, const char* sddl = nullptr) {
        const std::string path = dir_ + "\\" + name;
        EXPECT_TRUE(::CreateDirectoryA(path.c_str(), nullptr)) << path << " " << ::GetLastError();
        created_.push_back(path);
        if (sddl) {
            PSECURITY_DESCRIPTOR descriptor = nullptr;
            EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr));
            EXPECT_TRUE(::SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor)) << ::GetLastError();
            ::LocalFree(descriptor);
        }
        return path;
    }
    std::string copy_demo(const std::string& folder, const std::string& name) {
        const std::string path = folder + "\\" + name;
        EXPECT_TRUE(::CopyFileA(ORVANE_DEMO_PROGRAM, path.c_str(), FALSE)) << path;
        created_.push_back(path);
        return path;
    }
};

std::size_t demo_processes() {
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

std::string error_suffix(const std::error_code& error) {
    const std::string text = os_error_text(error);
    return text.substr(text.rfind(" (os error"));
}

// A launch refused with access denied (a folder on the program's path fails its check), before
// any process was created.
void expect_refused_without_a_process(const ProgramFile& program) {
    const std::size_t before = demo_processes();
    auto refused = spawn_child(program, "x");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(error_suffix(refused.error()), " (os error 5)");
    EXPECT_EQ(demo_processes(), before);
}

TEST_F(WindowsLaunch, AProcessWhoseImageIsNotTheGuardedFileIsEndedBeforeItRuns) {
    auto other = open_at_its_size(write_file("other.bin", "abc"));
    ASSERT_TRUE(other.has_value());
    const std::size_t before = demo_processes();
    const std::string demo = ORVANE_DEMO_PROGRAM;
    // The demo program's image, checked against the guard of another file.
    auto child = windows::spawn_image(std::wstring(demo.begin(), demo.end()), other->impl().guard, demo,
                                      "stderr-wait:ran\\n");
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(error_suffix(child.error()), " (os error 1006)") << os_error_text(child.error());
    EXPECT_EQ(demo_processes(), before);

    // Checked against its own guard, it runs.
    auto program = open_at_its_size(demo);
    ASSERT_TRUE(program.has_value());
    auto same = windows::spawn_image(std::wstring(demo.begin(), demo.end()), program->impl().guard, demo,
                                     "stderr-wait:ran\\n");
    ASSERT_TRUE(same.has_value()) << os_error_text(same.error());
    EXPECT_EQ(read_until(same->stderr_reader, "ran\n"), "ran\n");
    same->process.kill_and_reap();
}

TEST_F(WindowsLaunch, FoldersOnThePathStayPutWhileTheLaunchHoldsThem) {
    const std::string folder = make_folder("held");
    auto program = open_at_its_size(copy_demo(folder, "program.exe"));
    ASSERT_TRUE(program.has_value());
    const std::string moved = dir_ + "\\moved";
    {
        auto pinned = windows::pin_final_path(program->impl().guard);
        ASSERT_TRUE(pinned.has_value()) << pinned.error();
        EXPECT_EQ(pinned->path.substr(pinned->path.size() - 17), L"\\held\\program.exe");
        EXPECT_FALSE(::MoveFileA(folder.c_str(), moved.c_str()));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    ASSERT_TRUE(::MoveFileA(folder.c_str(), moved.c_str())) << "released with the pinned path";
    ASSERT_TRUE(::MoveFileA(moved.c_str(), folder.c_str()));
}

TEST_F(WindowsLaunch, AFolderSwappedAfterTheHashDoesNotChangeWhatRuns) {
    // Hash the program, then move its folder away and put another folder of the same name in
    // its place, with another program under the same name. Windows names the held file by its
    // new place and runs it; Wine keeps the old name for a handle whose folder was renamed, so
    // there the launch finds another file at that name and fails. The other program never runs.
    const std::string folder = make_folder("tool");
    const std::string path = copy_demo(folder, "program.exe");
    auto program = open_at_its_size(path);
    ASSERT_TRUE(program.has_value());
    const std::string away = dir_ + "\\tool.away";
    ASSERT_TRUE(::MoveFileA(folder.c_str(), away.c_str())) << ::GetLastError();
    created_.push_back(away);
    created_.push_back(away + "\\program.exe");
    ASSERT_TRUE(::CreateDirectoryA(folder.c_str(), nullptr));
    ASSERT_TRUE(::CopyFileA(ORVANE_IMPOSTOR_PROGRAM, path.c_str(), FALSE));
    created_.push_back(path);
    created_.push_back(path + ".ran");

    auto child = spawn_child(*program, "swapped");
    if (child.has_value()) {
        const std::string line = "argument (hex) " + hex_of("swapped") + ", argc 2\n";
        EXPECT_EQ(read_until(child->stderr_reader, line), "orvane demo program: " + line);
        child->process.kill_and_reap();
    } else {
        EXPECT_EQ(error_suffix(child.error()), " (os error 1006)") << os_error_text(child.error());
    }
    EXPECT_EQ(::GetFileAttributesA((path + ".ran").c_str()), INVALID_FILE_ATTRIBUTES) << "the impostor ran";
}

TEST_F(WindowsLaunch, AProgramOthersMayChangeIsRefusedAndAnAdminOnlyOneRuns) {
    // Wine keeps no DACL of its own: it shows the owner, SYSTEM and Everyone, mapped from the
    // Unix permissions, and maps a DACL it is given back onto them. So the folder that others
    // may change grants Everyone full control; the rule for other principals is in the table
    // test.
    const std::string admin_only = make_folder("admin-only", "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;WD)");
    const std::string everyone_writes = make_folder("everyone-writes", "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)");

    auto trusted = open_at_its_size(copy_demo(admin_only, "program.exe"));
    ASSERT_TRUE(trusted.has_value());
    auto child = spawn_child(*trusted, "admin only");
    ASSERT_TRUE(child.has_value()) << os_error_text(child.error());
    child->process.kill_and_reap();

    auto program = open_at_its_size(copy_demo(everyone_writes, "program.exe"));
    ASSERT_TRUE(program.has_value());
    ASSERT_NO_FATAL_FAILURE(expect_refused_without_a_process(*program));
}

TEST_F(WindowsLaunch, EveryFolderAboveTheProgramIsCheckedAndHeldWhileItRuns) {
    // The program's own folder is admin-only, the one above it is not: whoever may rename
    // that one may put another program folder, with DLLs of their own, in its place.
    const std::string open_parent = make_folder("open-parent", "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)");
    const std::string nested = open_parent.substr(dir_.size() + 1) + "\\tool";
    make_folder(nested, "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;WD)");
    auto program = open_at_its_size(copy_demo(dir_ + "\\" + nested, "program.exe"));
    ASSERT_TRUE(program.has_value());
    ASSERT_NO_FATAL_FAILURE(expect_refused_without_a_process(*program));

    // Once the folder above is admin-only too, it runs, and no folder on its path can be
    // renamed until it has been reaped.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(
        "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
    ASSERT_TRUE(::SetFileSecurityA(open_parent.c_str(), DACL_SECURITY_INFORMATION, descriptor));
    ::LocalFree(descriptor);
    auto child = spawn_child(*program, "stderr-wait:up\\n");
    ASSERT_TRUE(child.has_value()) << os_error_text(child.error());
    EXPECT_EQ(read_until(child->stderr_reader, "up\n"), "up\n");
    const std::string moved = dir_ + "\\moved";
    EXPECT_FALSE(::MoveFileA(open_parent.c_str(), moved.c_str())) << "renamed while the program runs";
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    child->process.kill_and_reap();
    ASSERT_TRUE(::MoveFileA(open_parent.c_str(), moved.c_str())) << "released once reaped: " << ::GetLastError();
    ASSERT_TRUE(::MoveFileA(moved.c_str(), open_parent.c_str()));
}

TEST(WindowsAcl, TrustedWritersAreTheSystemTheAdministratorsTheInstallerAndTheServiceItself) {
    // NT SERVICE\TrustedInstaller, computed the way the service's own SID is.
    auto installer = windows::service_sid(L"TrustedInstaller");
    ASSERT_TRUE(installer.has_value());
    LPSTR text = nullptr;
    ASSERT_TRUE(::ConvertSidToStringSidA(installer->data(), &text));
    EXPECT_STREQ(text, "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
    ::LocalFree(text);
    auto own = windows::service_sid(L"OrvaneHelperService");
    ASSERT_TRUE(own.has_value());
    auto lower = windows::service_sid(L"orvanehelperservice");  // the name counts in capitals
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(*own, *lower);

    const std::pair<const char*, bool> cases[] = {
        {"S-1-5-18", true},       // SYSTEM
        {"S-1-5-32-544", true},   // Administrators
        {"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", true},  // TrustedInstaller
        {"S-1-5-19", false},      // LocalService: shared with many system services
        {"S-1-5-20", false},      // NetworkService: likewise
        {"S-1-1-0", false},       // Everyone
        {"S-1-5-11", false},      // Authenticated Users
        {"S-1-5-32-545", false},  // Users
    };
    for (const auto& [sid_text, trusted] : cases) {
        PSID sid = nullptr;
        ASSERT_TRUE(::ConvertStringSidToSidA(sid_text, &sid)) << sid_text;
        EXPECT_EQ(windows::trusted_writer(sid), trusted) << sid_text;
        ::LocalFree(sid);
    }
    EXPECT_TRUE(windows::trusted_writer(own->data())) << "the service's own SID";
}

class CountingSink final : public AuditSink {
public:
    void write(const AuditRecord& record) noexcept override {
        if (record.event() == AuditEvent::AdoptionUnavailable) texts.push_back(record.text());
    }
    std::vector<std::string> texts;
};

TEST(WindowsLaunchJob, ANameTakenFirstIsNotUsedReportedOnceAndTriedAgain) {
    // Any user may create a name in Global first; here one that admits no one.
    const std::wstring name = L"Global\\OrvaneHelperService.Test-" + std::to_wstring(::GetCurrentProcessId());
    SECURITY_DESCRIPTOR nobody{};
    ASSERT_TRUE(::InitializeSecurityDescriptor(&nobody, SECURITY_DESCRIPTOR_REVISION));
    ACL empty{};
    ASSERT_TRUE(::InitializeAcl(&empty, sizeof empty, ACL_REVISION));
    ASSERT_TRUE(::SetSecurityDescriptorDacl(&nobody, TRUE, &empty, FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &nobody, FALSE};
    HANDLE squatter = ::CreateJobObjectW(&attributes, name.c_str());
    ASSERT_NE(squatter, nullptr);

    CountingSink sink;
    use_audit_sink(&sink);
    windows::LaunchJob job(name, L"OrvaneHelperService.Test", L"OrvaneHelperService.Test\\Job");
    EXPECT_EQ(job.get(), nullptr);
    EXPECT_EQ(job.get(), nullptr);
    ASSERT_EQ(sink.texts.size(), 1u) << "one record, however often it is tried";
    EXPECT_EQ(sink.texts[0].rfind("event=adoption-unavailable reason=", 0), 0u) << sink.texts[0];
    // Once the name is free again, the next call has the job: the failure was not kept.
    ::CloseHandle(squatter);
    EXPECT_NE(job.get(), nullptr);
    EXPECT_EQ(sink.texts.size(), 1u);
    use_audit_sink(nullptr);
}

TEST_F(WindowsLaunch, BatchFilesAreNeverStarted) {
    // The published attack strings of batch-file argument injection: none may reach cmd.exe.
    const std::vector<std::string> attacks{"\"&calc.exe", "\"&whoami>pwned.txt&\"", "%PATH%", "^\" | dir",
                                           "a & b", "x\\\"&echo injected", "\"\"&&exit 1"};
    for (const char* name : {"run.bat", "run.CMD", "run.Bat"}) {
        auto program = open_at_its_size(write_file(name, "@echo off\r\necho ran %*\r\n"));
        ASSERT_TRUE(program.has_value()) << name;
        for (const std::string& arg : attacks) {
            auto child = spawn_child(*program, arg);
            ASSERT_FALSE(child.has_value()) << name << " " << arg;
            EXPECT_EQ(error_suffix(child.error()), " (os error 193)") << name;
        }
    }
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
