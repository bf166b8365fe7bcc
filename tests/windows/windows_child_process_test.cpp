// The Windows child process against the real system calls, under Wine: the argument as the
// program reads it (the command line's ANSI check included), argv[0], the stop that ends what
// the program started, the stderr pipe, and the handles the child inherits.
#include "windows_test_support.hpp"

#include <string>
#include <vector>

#include "service/hub/admission/windows_path_rules.hpp"
#include "service/hub/os_error.hpp"
#include "service/hub/supervision/command_line.hpp"
#include "service/hub/supervision/command_line_split.hpp"
#include "service/hub/platform/windows/ansi_command_line.hpp"
#include "service/hub/platform/windows/program_file_impl.hpp"
#include "service/hub/platform/windows/spawn_image.hpp"
#include "service/hub/platform/windows/wide_text.hpp"

namespace orvane::hub {
namespace {

using namespace windows_testing;

// The demo program copied into the test's own folder: from the build folder it would be refused
// wherever that lies below a folder others may change (under Wine, anything below /tmp).
class WindowsChildProcessTest : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        demo_ = dir_ + "\\orvane-demo-program.exe";
        ASSERT_TRUE(::CopyFileA(ORVANE_DEMO_PROGRAM, demo_.c_str(), FALSE)) << demo_;
        created_.push_back(demo_);
    }
    std::string demo_;
};

TEST_F(WindowsChildProcessTest, TheArgumentArrivesExactlyAsTheOneArgument) {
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

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// What a narrow program really reads, under the code page in force: the demo program writes
// its GetCommandLineA, split here by the service's own splitter (Wine's C runtime splits the
// wide line, so the program's own argc proves nothing). The check must refuse exactly the
// arguments whose line splits into anything but the path and the argument.
TEST_F(WindowsChildProcessTest, TheCheckAgreesWithWhatANarrowProgramReads) {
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
        auto child = windows::spawn_image(image, program->impl().guard.get(), demo_, arg);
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
TEST_F(WindowsChildProcessTest, AnArgumentANarrowProgramWouldSplitOtherwiseIsNotLaunched) {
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
TEST_F(WindowsChildProcessTest, Argv0IsTheFinalPathOfTheFileThatRuns) {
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
TEST_F(WindowsChildProcessTest, AStopEndsWhatTheProgramStarted) {
    auto program = open_at_its_size(demo_);
    ASSERT_TRUE(program.has_value());
    auto child = spawn_child(*program, "grandchild");
    ASSERT_TRUE(child.has_value()) << os_error_text(child.error());
    ASSERT_NE(read_until(child->stderr_reader, "grandchild started\n").find("grandchild started"), std::string::npos);
    child->process.kill_and_reap();
    // Read to the end of the stream: it ends once every holder of the pipe has ended.
    EXPECT_EQ(read_until(child->stderr_reader, "grandchild done\n"), "");
}

TEST_F(WindowsChildProcessTest, StderrEndsWhenTheProgramEnds) {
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

TEST_F(WindowsChildProcessTest, InheritsNoHandleButItsStandardOnes) {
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

}  // namespace
}  // namespace orvane::hub
