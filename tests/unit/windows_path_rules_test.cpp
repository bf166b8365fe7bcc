// Which Windows paths may name the launched program, and which name a batch file.
#include "service/hub/admission/windows_path_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::hub {
namespace {

struct PathCase {
    const wchar_t* path;
    bool may_try;  // may be made absolute and opened
    bool local;    // is already a local drive path
};

TEST(WindowsPathRules, OnlyLocalDrivePathsAreOpened) {
    const PathCase cases[] = {
        {L"C:\\Program Files\\Tool\\tool.exe", true, true},
        {L"c:/tools/tool.exe", true, true},
        {L"\\\\?\\C:\\Program Files\\Tool\\tool.exe", true, true},
        {L"tool.exe", true, false},            // relative: resolved, then tested again
        {L"..\\bin\\tool.exe", true, false},
        {L"C:tool.exe", true, false},          // drive-relative
        {L"\\bin\\tool.exe", true, false},     // rooted on the current drive
        {L"", false, false},
        // Other machines: the machine account would log on to them.
        {L"\\\\server\\share\\tool.exe", false, false},
        {L"//server/share/tool.exe", false, false},
        {L"\\/server\\share\\tool.exe", false, false},
        {L"\\\\?\\UNC\\server\\share\\tool.exe", false, false},
        {L"\\\\server@8080\\share\\tool.exe", false, false},
        {L"\\\\server@SSL\\DavWWWRoot\\tool.exe", false, false},
        // Devices and the object manager's namespace.
        {L"\\\\.\\C:\\tool.exe", false, false},
        {L"\\\\.\\PhysicalDrive0", false, false},
        {L"\\\\.\\pipe\\tool", false, false},
        {L"\\\\?\\pipe\\tool", false, false},
        {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\tool.exe", false, false},
        {L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\tool.exe", false, false},
        {L"\\\\?\\C:", false, false},          // the volume, not its root folder
        {L"\\\\?\\C:/tool.exe", false, false}, // after \\?\ a slash is no separator
        {L"//?/C:/tool.exe", false, false},
        {L"\\??\\C:\\tool.exe", false, false},
        {L"\\\\.\\NUL", false, false},
        {L"1:\\tool.exe", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(may_resolve_to_local_drive(c.path), c.may_try) << c.path;
        EXPECT_EQ(is_local_drive_path(c.path), c.local) << c.path;
    }
}

TEST(WindowsPathRules, AbsoluteFormsAfterResolution) {
    // What GetFullPathNameW may make of a path that passed the first test.
    EXPECT_TRUE(is_local_drive_path(L"C:\\Users\\svc\\tool.exe"));
    EXPECT_FALSE(is_local_drive_path(L"\\\\fileserver\\home\\tool.exe"));  // current directory on a share
    EXPECT_FALSE(is_local_drive_path(L"\\\\.\\CON"));                      // a reserved device name
}

TEST(WindowsPathRules, CharactersNoFileNameCanHold) {
    const std::pair<std::wstring, bool> cases[] = {
        {L"C:\\Program Files\\Tool\\tool.exe", false},
        {L"\\\\?\\C:\\Tool\\tool.exe", false},  // the ? of the long-path prefix is no name's
        {L"C:\\It's {a} [tool] & (more)\\%PATH%;^!@#$,=+~`.exe", false},
        {L"C:\\\u0418\u0433\u043e\u0440\u044c\\tool.exe", false},
        {L"C:\\a b\\.\\..\\tool.exe", false},
        // The quote that ends the quoted path early, hidden from the open by "..".
        {L"C:\\Program Files\\Tool\\x\" --injected v \"\\..\\prog.exe", true},
        {L"\"C:\\Tool\\tool.exe\"", true},
        {L"C:\\Tool\\a<b\\..\\tool.exe", true},
        {L"C:\\Tool\\a>b\\..\\tool.exe", true},
        {L"C:\\Tool\\a|b\\..\\tool.exe", true},
        {L"C:\\Tool\\*\\..\\tool.exe", true},
        {L"C:\\Tool\\tool?.exe", true},
        {L"\\\\?\\C:\\Tool\\?\\..\\tool.exe", true},  // past the prefix a ? counts
        {L"C:\\Tool\\a\tb\\..\\tool.exe", true},
        {L"C:\\Tool\\a\nb\\..\\tool.exe", true},
        {L"C:\\Tool\\a\x1f" L"b\\..\\tool.exe", true},
        {std::wstring(L"C:\\Tool\\a") + L'\0' + L"b.exe", true},
    };
    for (const auto& [path, refused] : cases) EXPECT_EQ(holds_character_no_name_can_hold(path), refused) << path;
}

TEST(WindowsPathRules, BatchFilesByTheirNameEnd) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"C:\\t\\run.bat", true},       {L"C:\\t\\run.cmd", true},     {L"C:\\t\\RUN.BAT", true},
        {L"C:\\t\\run.Cmd", true},       {L"C:\\t\\run.bat.", true},    {L"C:\\t\\run.cmd . .", true},
        {L"C:\\t\\run.bat  ", true},     {L".bat", true},               {L"C:\\t\\run.exe", false},
        {L"C:\\t\\run.bat.exe", false},  {L"C:\\t\\runbat", false},     {L"C:\\t\\run.batch", false},
        {L"C:\\t.bat\\run.exe", false},  {L"C:\\t\\run.cm", false},     {L"", false},
        {L". .", false},
    };
    for (const auto& [path, batch] : cases) EXPECT_EQ(names_batch_file(path), batch) << path;
}

// argv[0] from the final path: the plain drive form wherever it names the same file to every
// Win32 call, the long form where the path rules would rewrite it or take it for a device.
TEST(WindowsPathRules, ProgramNameFromTheFinalPath) {
    const std::wstring deep = L"C:\\" + std::wstring(255, L'd') + L"\\p.exe";
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"\\\\?\\C:\\tools\\tool.exe", L"C:\\tools\\tool.exe"},
        {L"\\\\?\\d:\\a b\\nul-free\\console.exe", L"d:\\a b\\nul-free\\console.exe"},
        {L"\\\\?\\C:\\tools.\\tool.exe", L"\\\\?\\C:\\tools.\\tool.exe"},
        {L"\\\\?\\C:\\tools \\tool.exe", L"\\\\?\\C:\\tools \\tool.exe"},
        {L"\\\\?\\C:\\t\\NUL.exe", L"\\\\?\\C:\\t\\NUL.exe"},
        {L"\\\\?\\C:\\con \\t.exe", L"\\\\?\\C:\\con \\t.exe"},
        {L"\\\\?\\C:\\t\\com1.tar.exe", L"\\\\?\\C:\\t\\com1.tar.exe"},
        {L"\\\\?\\C:\\t\\lpt\u00B9", L"\\\\?\\C:\\t\\lpt\u00B9"},
        {L"\\\\?\\C:\\t\\com10.exe", L"C:\\t\\com10.exe"},
        {L"\\\\?\\" + deep, L"\\\\?\\" + deep},
        {L"\\\\?\\UNC\\server\\share\\p.exe", L"\\\\?\\UNC\\server\\share\\p.exe"},
        {L"C:\\plain\\p.exe", L"C:\\plain\\p.exe"},
    };
    for (const auto& [final_path, name] : cases) EXPECT_EQ(program_name_for_command_line(final_path), name) << final_path;
}

}  // namespace
}  // namespace orvane::hub
