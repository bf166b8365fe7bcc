#include "service/hub/platform/windows/ansi_command_line.hpp"

#include "service/hub/supervision/command_line.hpp"
#include "service/hub/supervision/command_line_check.hpp"
#include "service/hub/platform/windows/wide_text.hpp"
#include "service/hub/platform/windows/win_error.hpp"

namespace orvane::hub::windows {

namespace {

// An error_code carries one int, and the text must say what the program would read under which
// code page: the mismatch and the code page are packed into the value (code page in the low 16
// bits, then the ANSI flag, the kind and the argument count, capped), and the category's
// message unpacks them.
class MismatchCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "orvane.command-line"; }
    std::string message(int value) const override {
        const auto bits = static_cast<unsigned>(value);
        CommandLineMismatch mismatch;
        mismatch.ansi_line = (bits >> 16 & 1u) != 0;
        mismatch.kind = static_cast<CommandLineMismatch::Kind>(bits >> 17 & 3u);
        mismatch.count = bits >> 19 & 0xFFu;
        return command_line_mismatch_text(mismatch, bits & 0xFFFFu);
    }
};

std::error_code mismatch_error(const CommandLineMismatch& mismatch, UINT code_page) {
    static const MismatchCategory category;
    const unsigned count = mismatch.count < 0xFF ? static_cast<unsigned>(mismatch.count) : 0xFFu;
    const unsigned bits = (code_page & 0xFFFFu) | (mismatch.ansi_line ? 1u << 16 : 0u) |
                          static_cast<unsigned>(mismatch.kind) << 17 | count << 19;
    return {static_cast<int>(bits), category};
}

}  // namespace

expected<std::string, DWORD> to_code_page(std::wstring_view text, UINT code_page) {
    if (text.empty()) return std::string();
    const int length = static_cast<int>(text.size());
    const int size = ::WideCharToMultiByte(code_page, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return unexpected{::GetLastError()};
    std::string out(static_cast<std::size_t>(size), '\0');
    if (::WideCharToMultiByte(code_page, 0, text.data(), length, out.data(), size, nullptr, nullptr) != size) {
        return unexpected{::GetLastError()};
    }
    return out;
}

LeadBytes lead_bytes(UINT code_page) {
    LeadBytes lead;
    CPINFO info{};
    if (!::GetCPInfo(code_page, &info)) return lead;
    // Pairs of inclusive ranges, ended by a pair of zeros.
    for (std::size_t i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i] != 0; i += 2) {
        for (unsigned b = info.LeadByte[i]; b <= info.LeadByte[i + 1] && b < 256; ++b) lead.set(b);
    }
    return lead;
}

std::optional<std::error_code> check_command_line(std::string_view path, std::string_view arg, UINT code_page) {
    const auto built = build_command_line(path, arg);
    if (!built) return std::nullopt;
    const std::string_view line = *built;
    auto wide_line = utf8_to_wide(line);
    auto wide_path = utf8_to_wide(path);
    auto wide_arg = utf8_to_wide(arg);
    if (!wide_line) return os_error(wide_line.error());
    if (!wide_path) return os_error(wide_path.error());
    if (!wide_arg) return os_error(wide_arg.error());
    // The line and each piece converted alike: a character the code page cannot hold becomes
    // the same default character in both, and only a change of the splitting counts.
    auto ansi_line = to_code_page(*wide_line, code_page);
    auto ansi_path = to_code_page(*wide_path, code_page);
    auto ansi_arg = to_code_page(*wide_arg, code_page);
    if (!ansi_line) return os_error(ansi_line.error());
    if (!ansi_path) return os_error(ansi_path.error());
    if (!ansi_arg) return os_error(ansi_arg.error());
    const auto mismatch = compare_command_lines({line, path, arg}, {*ansi_line, *ansi_path, *ansi_arg},
                                                lead_bytes(code_page));
    if (!mismatch) return std::nullopt;
    return mismatch_error(*mismatch, code_page);
}

}  // namespace orvane::hub::windows
