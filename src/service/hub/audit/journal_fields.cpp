/*
 * Turns one audit record into the NAME=value strings of a journal entry. journal_fields puts the
 * message, priority, catalog id and identifier first, then the record's own fields, whose keys
 * pass through journal_field_name. Nothing is kept between calls, and the returned strings own
 * their text.
 */
#include "journal_fields.hpp"

#include "service/hub/ascii.hpp"

namespace orvane::hub {

std::string_view audit_message_id(AuditEvent event) noexcept {
    switch (event) {
        case AuditEvent::ServiceStarted: return "0a8b2142a92a45f6993aaf085c8e40f6";
        case AuditEvent::ServiceReady: return "6208b19b1769466eba718dfe73c00c84";
        case AuditEvent::ListenerFailed: return "795ff451ef8347f399ec572df2e18358";
        case AuditEvent::ServiceStopping: return "87bab1f8a26f455da0ab5703c79f917e";
        case AuditEvent::AdoptionUnavailable: return "82bc5943910b4332b941459f2544acf3";
        case AuditEvent::Adopted: return "693824f46c36443a82cce1453f3129dc";
        case AuditEvent::NotAdopted: return "2c3759c4284a4753a4cab4291bf048a6";
        case AuditEvent::CallerLookupUnavailable: return "01021bc312a24b73bac1fd108c52165d";
        case AuditEvent::Launched: return "2d8cb941804946d9b2fd454e868da7c8";
        case AuditEvent::Refused: return "a9c398a1ba6c49938fba97a598297325";
        case AuditEvent::LaunchFailed: return "2a036ea634d241dab7cb6229528e4232";
        case AuditEvent::Stopped: return "05177d7faaf94bef8d20a2c197f69da4";
        case AuditEvent::RefusalsFolded: return "7d4a9f6310e446b4b1a86ca16db310db";
    }
    // Reached only by a value with no case above; journal_fields takes the empty id as the sign to
    // leave MESSAGE_ID out.
    return "";
}

// The prefix keeps a name from starting with a digit or an underscore, which journald does not
// accept from clients. Each character maps to one, so "last_path" gives "ORVANE_LAST_PATH", and
// keys that differ only in case or punctuation share a name.
std::string journal_field_name(std::string_view key) {
    std::string name = "ORVANE_";
    for (char c : key) {
        name += is_alnum(c) ? ascii_upper(c) : '_';
    }
    return name;
}

std::vector<std::string> journal_fields(const AuditRecord& record, std::string_view identifier) {
    std::vector<std::string> out;
    out.push_back("MESSAGE=audit: " + record.written_text());
    out.push_back("PRIORITY=" + std::to_string(static_cast<int>(record.severity())));
    const std::string_view id = audit_message_id(record.event());
    if (!id.empty()) out.push_back("MESSAGE_ID=" + std::string(id));
    out.push_back("SYSLOG_IDENTIFIER=" + std::string(identifier));
    for (const AuditField& field : record.written_fields()) out.push_back(journal_field_name(field.key) + "=" + field.shown);
    return out;
}

}  // namespace orvane::hub
