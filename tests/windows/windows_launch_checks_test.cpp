// The launch checks of the Windows back-end against the real system calls, under Wine: the
// image that runs is the guarded file, found in a folder only trusted principals may change,
// with every folder on its path held while it runs, and no batch file is ever handed to cmd.exe.
#include "windows_test_support.hpp"

#include <sddl.h>

#include <string>
#include <vector>

#include "service/hub/os_error.hpp"
#include "service/hub/platform/windows/pinned_path.hpp"
#include "service/hub/platform/windows/program_file_impl.hpp"
#include "service/hub/platform/windows/spawn_image.hpp"

namespace orvane::hub {
namespace {

using namespace windows_testing;

class WindowsLaunchChecksTest : public TempDir {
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

TEST_F(WindowsLaunchChecksTest, AProcessWhoseImageIsNotTheGuardedFileIsEndedBeforeItRuns) {
    auto other = open_at_its_size(write_file("other.bin", "abc"));
    ASSERT_TRUE(other.has_value());
    const std::size_t before = demo_processes();
    const std::string demo = ORVANE_DEMO_PROGRAM;
    // The demo program's image, checked against the guard of another file.
    auto child = windows::spawn_image(std::wstring(demo.begin(), demo.end()), other->impl().guard.get(), demo,
                                      "stderr-wait:ran\\n");
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(error_suffix(child.error()), " (os error 1006)") << os_error_text(child.error());
    EXPECT_EQ(demo_processes(), before);

    // Checked against its own guard, it runs.
    auto program = open_at_its_size(demo);
    ASSERT_TRUE(program.has_value());
    auto same = windows::spawn_image(std::wstring(demo.begin(), demo.end()), program->impl().guard.get(), demo,
                                     "stderr-wait:ran\\n");
    ASSERT_TRUE(same.has_value()) << os_error_text(same.error());
    EXPECT_EQ(read_until(same->stderr_reader, "ran\n"), "ran\n");
    same->process.kill_and_reap();
}

TEST_F(WindowsLaunchChecksTest, FoldersOnThePathStayPutWhileTheLaunchHoldsThem) {
    const std::string folder = make_folder("held");
    auto program = open_at_its_size(copy_demo(folder, "program.exe"));
    ASSERT_TRUE(program.has_value());
    const std::string moved = dir_ + "\\moved";
    {
        auto pinned = windows::pin_final_path(program->impl().guard.get());
        ASSERT_TRUE(pinned.has_value()) << pinned.error();
        EXPECT_EQ(pinned->path.substr(pinned->path.size() - 17), L"\\held\\program.exe");
        EXPECT_FALSE(::MoveFileA(folder.c_str(), moved.c_str()));
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    ASSERT_TRUE(::MoveFileA(folder.c_str(), moved.c_str())) << "released with the pinned path";
    ASSERT_TRUE(::MoveFileA(moved.c_str(), folder.c_str()));
}

TEST_F(WindowsLaunchChecksTest, AFolderSwappedAfterTheHashDoesNotChangeWhatRuns) {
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

TEST_F(WindowsLaunchChecksTest, AProgramOthersMayChangeIsRefusedAndAnAdminOnlyOneRuns) {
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

TEST_F(WindowsLaunchChecksTest, EveryFolderAboveTheProgramIsCheckedAndHeldWhileItRuns) {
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

TEST_F(WindowsLaunchChecksTest, BatchFilesAreNeverStarted) {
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

}  // namespace
}  // namespace orvane::hub
