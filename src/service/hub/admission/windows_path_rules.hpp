// Which Windows paths the service will open as a program, and which it will never launch.
// Pure text rules, so they build and are tested on every platform; the Windows back-end
// applies them (windows/program_file.cpp, windows/child_process.cpp).
//
// Only a file on a local drive may be the launched program. A UNC path makes the machine
// account log on to the server it names, and that server can serve one set of bytes to the
// hash and another to the launch; device and object-manager paths (\\.\, \\?\GLOBALROOT,
// pipes, volumes, disks) name things that are not plain files at all.
#pragma once

#include <string>
#include <string_view>

namespace orvane::hub {

// The long-path prefix "\\?\": what follows it goes to the file system as it is, without the
// Win32 rewriting of "." and ".." components, trailing dots and spaces, slashes and device names,
// and without the MAX_PATH limit.
inline constexpr std::wstring_view LONG_PATH_PREFIX = L"\\\\?\\";

// True when `path` names a location on a lettered drive: "X:\..." (either slash), or the
// long-path form "\\?\X:\..." with backslashes. Everything else, among them every path that
// starts with two slashes of either kind ("\\server\share", "\\?\UNC\", "\\.\",
// "\\?\GLOBALROOT", "\\?\Volume{...}", "\\.\pipe\"), a rooted path without a drive ("\dir"),
// a drive-relative one ("C:dir"), a relative one and the empty path, is false.
//
// A path as a caller sent it is tested twice: before it is made absolute, so that no server or
// device is ever asked to resolve it (relative paths pass this first test, as they resolve
// against the service's own current directory), and after GetFullPathNameW, since a relative
// path under a current directory on a share, or a device name such as "NUL", becomes
// absolute as a UNC or device path.
bool is_local_drive_path(std::wstring_view path);

// True when `path` may be tried at all before it is made absolute: a local drive path as
// above, or a path that does not start with two slashes and does not start with "\??\"
// (relative, drive-relative, or rooted without a drive).
bool may_resolve_to_local_drive(std::wstring_view path);

// True when `path` holds a character that no Windows file or folder name can hold: a double
// quote, < > | * ?, or a control character (U+0000 to U+001F). The "\\?\" of the long-path
// prefix is set aside first. GetFullPathNameW works on the text alone, so a component holding
// such a character can vanish through a following ".." and the path still opens a file; the
// caller's text then goes into the program's command line, where a quote in it would end the
// quoted path early and turn what follows into arguments of their own. Such a path is refused
// before anything is opened.
bool holds_character_no_name_can_hold(std::wstring_view path);

// True when the file name at the end of `path` ends in ".bat" or ".cmd" in any case, once
// trailing dots and spaces (which Windows drops from a name) are set aside. Windows runs such
// a file through cmd.exe, which acts on & | < > ^ % in the argument whatever its quoting.
bool names_batch_file(std::wstring_view path);

// The program's argv[0], made from the final path of the file that runs (`\\?\X:\...`, as the
// file system names the held file, with no junction or link in it). The prefix is left off when
// the rest means the same file to every Win32 call: shorter than MAX_PATH, and no component that
// the Win32 path rules would rewrite (one ending in a dot or a space) or take for a device (CON,
// PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with or without an extension). Otherwise, and
// for any other form, the final path is kept as it is.
std::wstring program_name_for_command_line(std::wstring_view final_path);

}  // namespace orvane::hub
