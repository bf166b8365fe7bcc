/*
 * Judges Windows paths by their text alone, without touching the file system. The location checks
 * and the choice of argv[0] rest on one test for a drive root, which is stricter about slashes
 * once the long-path prefix is present. The remaining checks look at single characters, at the
 * ending, or at each component in turn.
 */
#include "windows_path_rules.hpp"

#include <algorithm>

namespace orvane::hub {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool is_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// "X:" followed by a separator.
bool starts_with_drive_root(std::wstring_view path, bool backslash_only) {
    // The length test guards the three indexed reads. "C:" is too short, and "C:dir" fails on its
    // third character.
    if (path.size() < 3 || !is_letter(path[0]) || path[1] != L':') return false;
    return backslash_only ? path[2] == L'\\' : is_separator(path[2]);
}

wchar_t lower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Only `text` is folded, so `suffix` must be given in lower case.
bool ends_with_ignoring_case(std::wstring_view text, std::wstring_view suffix) {
    if (text.size() < suffix.size()) return false;
    text.remove_prefix(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (lower(text[i]) != suffix[i]) return false;
    }
    return true;
}

// A file name that the Win32 path rules take for a device wherever it stands: the device name
// before the first dot, trailing spaces ignored.
bool names_dos_device(std::wstring_view name) {
    // Without a dot, find gives npos and the whole name is kept. "NUL .txt" becomes "NUL ", then
    // "NUL" once the space is dropped, and matches.
    name = name.substr(0, name.find(L'.'));
    while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
    std::wstring base;
    for (wchar_t c : name) base += lower(c);
    for (std::wstring_view device : {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"}) {
        if (base == device) return true;
    }
    if (base.size() == 4 && (base.starts_with(L"com") || base.starts_with(L"lpt"))) {
        const wchar_t digit = base[3];
        // The last three values are the superscript digits one, two and three, which Windows also
        // accepts in these names. "com10" has five characters and never gets here.
        return (digit >= L'0' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

}  // namespace

bool is_local_drive_path(std::wstring_view path) {
    // The prefix turns off all rewriting, so only backslashes count after it.
    if (path.substr(0, LONG_PATH_PREFIX.size()) == LONG_PATH_PREFIX) {
        return starts_with_drive_root(path.substr(LONG_PATH_PREFIX.size()), true);
    }
    return starts_with_drive_root(path, false);
}

bool may_resolve_to_local_drive(std::wstring_view path) {
    // Must come before the two-slash test below, which would otherwise turn away "\\?\C:\dir".
    if (is_local_drive_path(path)) return true;
    if (path.empty()) return false;
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return false;
    // "\??\" is taken as an object-manager path by the system's path conversion.
    if (path.size() >= 4 && is_separator(path[0]) && path[1] == L'?' && path[2] == L'?' && is_separator(path[3])) {
        return false;
    }
    return true;
}

bool holds_character_no_name_can_hold(std::wstring_view path) {
    // Without this the prefix's own '?' would condemn every long path.
    if (path.substr(0, LONG_PATH_PREFIX.size()) == LONG_PATH_PREFIX) path.remove_prefix(LONG_PATH_PREFIX.size());
    for (wchar_t c : path) {
        if (c < 0x20) return true;
        switch (c) {
            case L'"': case L'<': case L'>': case L'|': case L'*': case L'?': return true;
            default: break;
        }
    }
    return false;
}

bool names_batch_file(std::wstring_view path) {
    while (!path.empty() && (path.back() == L'.' || path.back() == L' ')) path.remove_suffix(1);
    // "run.bat. ." has been cut to "run.bat" by now, so it matches.
    return ends_with_ignoring_case(path, L".bat") || ends_with_ignoring_case(path, L".cmd");
}

std::wstring program_name_for_command_line(std::wstring_view final_path) {
    constexpr std::size_t max_path = 260;  // MAX_PATH, with its terminating NUL
    const std::wstring kept(final_path);
    if (!final_path.starts_with(LONG_PATH_PREFIX)) return kept;
    const std::wstring_view rest = final_path.substr(LONG_PATH_PREFIX.size());
    // The limit counts the terminating NUL, so 259 characters is the longest rest that can lose
    // its prefix.
    if (!starts_with_drive_root(rest, true) || rest.size() >= max_path) return kept;
    // Starts after "X:\". For the rest "C:\a\b.exe" the loop checks "a" (3 to 4), then "b.exe" (5
    // to 10), and stops at 11.
    std::size_t start = 3;
    while (start < rest.size()) {
        const std::size_t end = std::min(rest.find(L'\\', start), rest.size());
        const std::wstring_view name = rest.substr(start, end - start);
        // One unfit component, folders included, keeps the prefix for the whole path. "." and ".."
        // are caught by the dot test, a doubled backslash by the empty one.
        if (name.empty() || name.back() == L'.' || name.back() == L' ' || names_dos_device(name)) return kept;
        start = end + 1;
    }
    return std::wstring(rest);
}

}  // namespace orvane::hub
