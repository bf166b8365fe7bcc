#include "audit_record.hpp"

#include <cstdio>

#include "service/hub/ascii.hpp"
#include "service/hub/utf8.hpp"

namespace orvane::hub {

std::string_view audit_event_name(AuditEvent event) noexcept {
    switch (event) {
        case AuditEvent::ServiceStarted: return "service-started";
        case AuditEvent::ServiceReady: return "service-ready";
        case AuditEvent::ListenerFailed: return "listener-failed";
        case AuditEvent::ServiceStopping: return "service-stopping";
        case AuditEvent::AdoptionUnavailable: return "adoption-unavailable";
        case AuditEvent::Adopted: return "adopted";
        case AuditEvent::NotAdopted: return "not-adopted";
        case AuditEvent::CallerLookupUnavailable: return "caller-lookup-unavailable";
        case AuditEvent::Launched: return "launched";
        case AuditEvent::Refused: return "refused";
        case AuditEvent::LaunchFailed: return "launch-failed";
        case AuditEvent::Stopped: return "stopped";
        case AuditEvent::RefusalsFolded: return "refusals-folded";
    }
    return "unknown";
}

AuditSeverity audit_severity(AuditEvent event) noexcept {
    switch (event) {
        case AuditEvent::ListenerFailed:
        case AuditEvent::LaunchFailed: return AuditSeverity::Error;
        case AuditEvent::Refused:
        case AuditEvent::NotAdopted:
        case AuditEvent::AdoptionUnavailable:
        case AuditEvent::CallerLookupUnavailable: return AuditSeverity::Warning;
        case AuditEvent::RefusalsFolded: return AuditSeverity::Warning;
        case AuditEvent::Launched:
        case AuditEvent::Adopted:
        case AuditEvent::Stopped: return AuditSeverity::Notice;
        case AuditEvent::ServiceStarted:
        case AuditEvent::ServiceReady:
        case AuditEvent::ServiceStopping: return AuditSeverity::Info;
    }
    return AuditSeverity::Notice;
}

namespace {

bool bare_safe(char c) {
    return is_alnum(c) || c == '.' || c == '_' || c == ':' || c == '/' || c == '+' || c == '-' || c == '@';
}

void append_hex_escape(std::string& out, unsigned char c) {
    out += "\\x";
    out += hex_digit(c >> 4);
    out += hex_digit(c & 0xfu);
}

// Unicode's format characters (general category Cf, Unicode 15.0), as inclusive ranges in
// ascending order. They are invisible or steer how the text around them is shown: bidi
// overrides and isolates could make a log viewer show a record's fields in another order,
// zero-width ones could make two different paths look the same.
struct CodeRange {
    char32_t first;
    char32_t last;
};
constexpr CodeRange FORMAT_CHARACTERS[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
    {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// Code points that show as nothing or as a blank, yet are not format characters: the space
// separators other than U+0020 (category Zs), the Hangul fillers, the combining grapheme
// joiner, variation selectors, the blank braille pattern, and private use (no glyph in
// most fonts). Two paths that differ only in these would look alike in the trail.
constexpr CodeRange BLANK_CHARACTERS[] = {
    {0x00A0, 0x00A0},   {0x034F, 0x034F},   {0x115F, 0x1160},   {0x1680, 0x1680},     {0x180B, 0x180D},
    {0x180F, 0x180F},   {0x2000, 0x200A},   {0x202F, 0x202F},   {0x205F, 0x205F},     {0x2800, 0x2800},
    {0x3000, 0x3000},   {0x3164, 0x3164},   {0xE000, 0xF8FF},   {0xFE00, 0xFE0F},     {0xFFA0, 0xFFA0},
    {0xE0100, 0xE01EF}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
};

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t code) {
    for (const CodeRange& range : ranges) {
        if (code < range.first) return false;
        if (code <= range.last) return true;
    }
    return false;
}

bool is_hidden_character(char32_t code) {
    return in_ranges(FORMAT_CHARACTERS, code) || in_ranges(BLANK_CHARACTERS, code);
}

// True when a character beyond ASCII is safe to show as is: no C1 control (U+0080 to
// U+009F), no U+2028/U+2029 line or paragraph separator, no format character, nothing shown
// blank.
bool shown_as_is(char32_t code) {
    return code >= 0xA0 && code != 0x2028 && code != 0x2029 && !is_hidden_character(code);
}

}  // namespace

std::string audit_value(std::string_view value) {
    const std::string_view shown = value.substr(0, MAX_VALUE_BYTES);
    bool bare = !shown.empty();
    for (char c : shown) bare = bare && bare_safe(c);
    std::string out;
    if (bare) {
        out.assign(shown);
    } else {
        out.reserve(shown.size() + 2);
        out += '"';
        for (std::size_t i = 0; i < shown.size();) {
            const auto c = static_cast<unsigned char>(shown[i]);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
                ++i;
            } else if (c >= 0x20 && c < 0x7f) {
                out += static_cast<char>(c);
                ++i;
            } else if (c < 0x80) {
                append_hex_escape(out, c);
                ++i;
            } else {
                // Bytes of a sequence that is not valid UTF-8, or of a character not to be
                // shown, are each escaped on their own.
                const Utf8Char character = decode_utf8(shown, i);
                if (character.valid && shown_as_is(character.code)) {
                    out.append(shown.substr(i, character.length));
                } else {
                    for (std::size_t k = 0; k < character.length; ++k)
                        append_hex_escape(out, static_cast<unsigned char>(shown[i + k]));
                }
                i += character.length;
            }
        }
        out += '"';
    }
    if (value.size() > shown.size()) {
        out += '+';
        out += std::to_string(value.size() - shown.size());
    }
    return out;
}

std::string endpoint_text(const PeerEndpoint& endpoint) {
    std::string out;
    if (!endpoint.v6) {
        for (int i = 0; i < 4; ++i) {
            if (i) out += '.';
            out += std::to_string(endpoint.address[i]);
        }
    } else {
        // Full form, eight groups without zero compression: unambiguous and easy to match.
        char group[8];
        out += '[';
        for (int i = 0; i < 8; ++i) {
            std::snprintf(group, sizeof group, i ? ":%x" : "%x",
                          (endpoint.address[2 * i] << 8) | endpoint.address[2 * i + 1]);
            out += group;
        }
        out += ']';
    }
    out += ':' + std::to_string(endpoint.port);
    return out;
}

AuditRecord::AuditRecord(AuditEvent event) : event_(event), text_("event=") {
    text_ += audit_event_name(event);
    fields_.push_back({"event", std::string(audit_event_name(event))});
}

AuditRecord& AuditRecord::field(std::string_view key, std::string_view value) {
    if (key == "path") path_.assign(value.substr(0, MAX_VALUE_BYTES));
    AuditField added{std::string(key), audit_value(value)};
    text_ += ' ';
    text_ += added.key;
    text_ += '=';
    text_ += added.shown;
    fields_.push_back(std::move(added));
    return *this;
}

AuditRecord& AuditRecord::field(std::string_view key, long long value) {
    return field(key, std::string_view(std::to_string(value)));
}

AuditRecord& AuditRecord::ended(const ProgramEnd& end) {
    switch (end.kind) {
        case ProgramEnd::Kind::Killed: return field("ended", "killed");
        case ProgramEnd::Kind::Exited: return field("ended", "exited").field("status", end.code);
        case ProgramEnd::Kind::Signalled: return field("ended", "signal").field("signal", end.code);
        case ProgramEnd::Kind::Unknown: break;
    }
    return field("ended", "unknown");
}

AuditRecord& AuditRecord::caller(const CallerIdentity& identity, const std::optional<PeerAddress>& peer) {
    if (!identity.known()) field("caller", "unknown");
    if (identity.uid) {
        field("caller_uid", static_cast<long long>(*identity.uid));
    } else if (identity.socket_uid) {
        field("caller_uid", "none");
    }
    if (identity.socket_uid) field("caller_socket_uid", static_cast<long long>(*identity.socket_uid));
    if (identity.socket_inode) field("caller_socket", std::to_string(*identity.socket_inode));
    if (identity.pid) field("caller_pid", std::to_string(*identity.pid));
    if (identity.executable) field("caller_exe", *identity.executable);
    if (identity.user) field("caller_user", *identity.user);
    field("peer", peer ? endpoint_text(peer->remote) : std::string("unknown"));
    if (identity.uid) {
        caller_text_ = "caller_uid=" + std::to_string(*identity.uid);
    } else if (identity.socket_uid) {
        caller_text_ = "caller_uid=none";  // every uid no account has is one caller
    } else if (identity.user) {
        caller_text_ = "caller_user=" + audit_value(*identity.user);
    }
    return *this;
}

AuditRecord& AuditRecord::caller_text(std::string_view text) {
    text_ += ' ';
    text_ += text;
    const std::size_t equals = text.find('=');
    fields_.push_back({std::string(text.substr(0, equals)),
                       equals == std::string_view::npos ? std::string() : std::string(text.substr(equals + 1))});
    return *this;
}

AuditRecord& AuditRecord::stamp(std::string_view instance, std::uint64_t sequence) {
    instance_ = audit_value(instance);
    sequence_ = sequence;
    return *this;
}

std::string AuditRecord::written_text() const {
    if (sequence_ == 0) return text_;
    return text_ + " seq=" + std::to_string(sequence_) + " instance=" + instance_;
}

std::vector<AuditField> AuditRecord::written_fields() const {
    std::vector<AuditField> out = fields_;
    if (sequence_ != 0) {
        out.push_back({"seq", std::to_string(sequence_)});
        out.push_back({"instance", instance_});
    }
    return out;
}

std::string syslog_line(const AuditRecord& record) {
    std::string line = "<";
    line += std::to_string(static_cast<int>(record.severity()));
    line += ">audit: ";
    line += record.written_text();
    line += '\n';
    return line;
}

}  // namespace orvane::hub
