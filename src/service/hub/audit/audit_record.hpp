// The audit trail's records: one line of "key=value" fields per decision of the start and stop
// routes and per step of the service's own life. Pure: values in, text out; the platform's
// AuditSink (audit_sink.hpp) decides where the line goes.
//
// Line form: "event=<name>" then the fields in the order they were added, separated by one
// space. A value made only of letters, digits and "._:/+-@" is written bare; anything else
// is quoted, with '"' and '\\' escaped by a backslash and every byte that is a control
// character, not valid UTF-8, or part of a C1 control, a line or paragraph separator, a
// format character (Unicode category Cf: bidi controls, zero-width characters, tags...) or a
// code point shown as nothing or as a blank (space separators other than U+0020, Hangul
// fillers, variation selectors, U+034F, U+2800, private use) written as \xNN. So a path a caller chose cannot end the line, forge another record, or
// reorder or hide a record's text where a viewer renders it. A value longer than
// MAX_VALUE_BYTES is cut there and followed by "+N", the count of bytes left out.
//
// The same fields are also kept one by one (fields()), each value as the line shows it, for
// the structured forms: the journal's fields (journal_fields.hpp), the Event Log's data. The
// audit front stamps each record it writes with the service's instance and a sequence number
// (stamp()); the written line and the structured forms end with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "caller_identity.hpp"
#include "service/hub/control/peer_address.hpp"
#include "service/hub/supervision/program_end.hpp"

namespace orvane::hub {

// The event ids are the Windows Event Log's event ids, documented in the README; keep them.
enum class AuditEvent : std::uint16_t {
    ServiceStarted = 1,
    ServiceReady = 2,
    ListenerFailed = 3,
    ServiceStopping = 4,
    AdoptionUnavailable = 5,
    Adopted = 6,     // a program an earlier instance left running, taken over at the start
    NotAdopted = 7,  // a process found that could be such a program, left alone
    CallerLookupUnavailable = 8,  // posix: the kernel's socket diagnostics cannot be asked
    Launched = 10,
    Refused = 11,
    LaunchFailed = 12,
    Stopped = 13,
    RefusalsFolded = 14,  // refused starts counted, not written one by one (refusal_folding.hpp)
};

// Syslog priorities (the "<N>" prefix journald reads), also mapped to the Event Log's types.
enum class AuditSeverity : std::uint8_t { Error = 3, Warning = 4, Notice = 5, Info = 6 };

std::string_view audit_event_name(AuditEvent event) noexcept;
AuditSeverity audit_severity(AuditEvent event) noexcept;

inline constexpr std::size_t MAX_VALUE_BYTES = 512;

// One field of a record: its key and its value as the line shows it (audit_value).
struct AuditField {
    std::string key;
    std::string shown;
    bool operator==(const AuditField&) const = default;
};

class AuditRecord {
public:
    explicit AuditRecord(AuditEvent event);

    AuditRecord& field(std::string_view key, std::string_view value);
    AuditRecord& field(std::string_view key, long long value);
    // "ended=killed", "ended=exited status=N", "ended=signal signal=N" or "ended=unknown".
    AuditRecord& ended(const ProgramEnd& end);
    // "caller_uid=.. caller_socket_uid=.. caller_socket=.. caller_pid=.. caller_exe=..
    // caller_user=.." with the fields found, or "caller=unknown"; then "peer=<client
    // address:port>". caller_uid is the account ("none" when no account has the socket's
    // uid); caller_socket_uid, the uid the kernel reported, is there only when it differs.
    AuditRecord& caller(const CallerIdentity& identity, const std::optional<PeerAddress>& peer);
    // Appends `text`, one field already rendered ("key=shown", a caller_text() of another
    // record), as is.
    AuditRecord& caller_text(std::string_view text);
    // Marks the record as the `sequence`th written by the service's `instance` (the audit
    // front does, as it writes it).
    AuditRecord& stamp(std::string_view instance, std::uint64_t sequence);

    AuditEvent event() const noexcept { return event_; }
    AuditSeverity severity() const noexcept { return audit_severity(event_); }
    // The record's own fields without any prefix or line end (no stamp).
    const std::string& text() const noexcept { return text_; }
    // "event=<name>" first, then each field in order (no stamp).
    const std::vector<AuditField>& fields() const noexcept { return fields_; }
    // 0 until stamped.
    std::uint64_t sequence() const noexcept { return sequence_; }
    // The record as written: text(), then " seq=N instance=I" once stamped.
    std::string written_text() const;
    // fields(), then the fields "seq" and "instance" once stamped.
    std::vector<AuditField> written_fields() const;
    // Who caused it, as one account: "caller_uid=N" (posix; "caller_uid=none" for every uid
    // no account has) or "caller_user=.." (windows) when known, else "caller=unknown". What
    // refusals are folded by.
    const std::string& caller_text() const noexcept { return caller_text_; }
    // The value of its "path" field as given (cut at MAX_VALUE_BYTES), or empty.
    const std::string& path() const noexcept { return path_; }

private:
    AuditEvent event_;
    std::string text_;
    std::vector<AuditField> fields_;
    std::uint64_t sequence_ = 0;
    std::string instance_;
    std::string caller_text_ = "caller=unknown";
    std::string path_;
};

// A value as the line shows it (bare or quoted and escaped, cut at MAX_VALUE_BYTES).
std::string audit_value(std::string_view value);

// "127.0.0.1:40000" or "[::1]:40000".
std::string endpoint_text(const PeerEndpoint& endpoint);

// The line for standard error under a supervisor that reads syslog priority prefixes:
// "<N>audit: " + record.written_text() + "\n".
std::string syslog_line(const AuditRecord& record);

}  // namespace orvane::hub
