// The audit records' structured forms: the fields one by one, the stamp the front adds, the
// journal's native fields and their message catalog.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "service/hub/audit/journal_fields.hpp"

namespace orvane::hub {
namespace {

// The path holds a newline followed by what looks like a record of its own, so each test using
// this record also checks that the path stays one escaped value. The caller has a uid and a socket
// but no pid or executable, and the peer is unknown.
AuditRecord refused_by_uid_1000() {
    CallerIdentity caller;
    caller.uid = 1000;
    caller.socket_inode = 48630;
    return AuditRecord(AuditEvent::Refused)
        .field("path", "/home/eve/my tool\n<5>audit: event=launched")
        .field("reason", "size")
        .caller(caller, std::nullopt);
}

// Joining the fields as key=shown with single spaces must give back text() exactly. The shown part
// is therefore already quoted and escaped, and whoever uses fields() must not escape it again.
TEST(AuditRecordFields, AreTheTextsFieldsOneByOne) {
    CallerIdentity caller;
    caller.uid = 1000;
    const AuditRecord records[] = {
        refused_by_uid_1000(),
        AuditRecord(AuditEvent::Stopped).ended({ProgramEnd::Kind::Exited, 3}).caller(caller, std::nullopt),
        // A summary takes its caller as text already rendered.
        AuditRecord(AuditEvent::RefusalsFolded).field("count", 4).caller_text(R"(caller_user="HOST\\eve")"),
        AuditRecord(AuditEvent::ServiceReady),
    };
    for (const AuditRecord& record : records) {
        std::string joined;
        for (const AuditField& field : record.fields()) joined += (joined.empty() ? "" : " ") + field.key + "=" + field.shown;
        EXPECT_EQ(joined, record.text());
    }
    // The rendered caller text is split back into a key and a shown value. The two backslashes
    // stay two; a second round of escaping would make them four.
    EXPECT_EQ(records[2].fields().back(), (AuditField{"caller_user", R"("HOST\\eve")"}));
}

TEST(AuditRecordFields, TheStampEndsTheWrittenFormsOnly) {
    AuditRecord record = refused_by_uid_1000();
    // Kept from before the stamp, to show below that stamping leaves text() unchanged.
    const std::string text = record.text();
    // Unstamped (as a record is until the front writes it), the line is the text alone.
    EXPECT_EQ(record.written_text(), text);
    EXPECT_EQ(syslog_line(record), "<4>audit: " + text + "\n");

    // The instance comes first in the call, but the written forms put the sequence number before
    // it.
    record.stamp("812-20261215T160513Z", 41);
    EXPECT_EQ(record.text(), text);
    EXPECT_EQ(record.sequence(), 41u);
    EXPECT_EQ(record.written_text(), text + " seq=41 instance=812-20261215T160513Z");
    EXPECT_EQ(syslog_line(record), "<4>audit: " + text + " seq=41 instance=812-20261215T160513Z\n");
    const std::vector<AuditField> written = record.written_fields();
    // The stamp adds two fields at the end of written_fields(), while fields() stays without them.
    ASSERT_EQ(written.size(), record.fields().size() + 2);
    EXPECT_EQ(written[written.size() - 2], (AuditField{"seq", "41"}));
    EXPECT_EQ(written.back(), (AuditField{"instance", "812-20261215T160513Z"}));
}

// MESSAGE is the syslog line without its <4> prefix and newline; the priority has a field of its
// own. The order is compared too: the fixed fields, then the record's fields, then the stamp.
TEST(JournalFields, CarryTheLineAndEachFieldWithThePrefix) {
    AuditRecord record = refused_by_uid_1000();
    record.stamp("9-20261215T160513Z", 2);
    // This is a raw string, so the quotes and the four characters \x0a are part of the value. The
    // same shown text is expected in MESSAGE and in ORVANE_PATH.
    const std::string path = R"("/home/eve/my tool\x0a<5>audit: event=launched")";
    const std::vector<std::string> expected = {
        "MESSAGE=audit: event=refused path=" + path +
            " reason=size caller_uid=1000 caller_socket=48630 peer=unknown seq=2 instance=9-20261215T160513Z",
        "PRIORITY=4",
        "MESSAGE_ID=a9c398a1ba6c49938fba97a598297325",
        "SYSLOG_IDENTIFIER=orvane-helper-service",
        "ORVANE_EVENT=refused",
        "ORVANE_PATH=" + path,
        "ORVANE_REASON=size",
        "ORVANE_CALLER_UID=1000",
        "ORVANE_CALLER_SOCKET=48630",
        "ORVANE_PEER=unknown",
        "ORVANE_SEQ=2",
        "ORVANE_INSTANCE=9-20261215T160513Z",
    };
    EXPECT_EQ(journal_fields(record, "orvane-helper-service"), expected);
}

TEST(JournalFields, NamesAreValidJournalFieldNames) {
    // Letters are raised to upper case, digits kept, and other characters turned into underscores,
    // so a-b.c=d gives A_B_C_D. An equals sign left in a name would end it early, since the
    // journal splits a field at the first one.
    const std::pair<const char*, const char*> cases[] = {
        {"caller_uid", "ORVANE_CALLER_UID"},
        {"last_path", "ORVANE_LAST_PATH"},
        {"arg_bytes", "ORVANE_ARG_BYTES"},
        {"a-b.c=d", "ORVANE_A_B_C_D"},
        {"X9", "ORVANE_X9"},
    };
    for (const auto& [key, name] : cases) EXPECT_EQ(journal_field_name(key), name) << key;
}

// Every event has its own id, and the installed catalog explains exactly those ids.
TEST(JournalFields, EachEventHasItsOwnMessageIdInTheCatalog) {
    std::ifstream file(ORVANE_AUDIT_CATALOG);
    ASSERT_TRUE(file) << ORVANE_AUDIT_CATALOG;
    std::set<std::string> in_catalog;
    // A catalog entry opens with two dashes, a space and the message id. The pattern takes
    // lower-case hex only, so an id in capitals would be passed over here and missed in the final
    // comparison.
    const std::regex entry("^-- ([0-9a-f]{32})$");
    for (std::string line; std::getline(file, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry)) {
            EXPECT_TRUE(in_catalog.insert(m[1]).second) << "twice: " << line;
        }
    }
    std::set<std::string> ids;
    // The list is kept by hand: a new event has to be added here as well as to the catalog, or the
    // final comparison fails on the catalog's extra id.
    for (AuditEvent event : {AuditEvent::ServiceStarted, AuditEvent::ServiceReady, AuditEvent::ListenerFailed,
                             AuditEvent::ServiceStopping, AuditEvent::AdoptionUnavailable, AuditEvent::Adopted,
                             AuditEvent::NotAdopted, AuditEvent::CallerLookupUnavailable, AuditEvent::Launched,
                             AuditEvent::Refused, AuditEvent::LaunchFailed, AuditEvent::Stopped,
                             AuditEvent::RefusalsFolded}) {
        const std::string id(audit_message_id(event));
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << audit_event_name(event);
        // insert() reports false when the id is already in the set, which means that an earlier
        // event uses it.
        EXPECT_TRUE(ids.insert(id).second) << audit_event_name(event) << " shares its id";
    }
    // Comparing the sets catches both an event the catalog does not explain and an entry that
    // belongs to no event.
    EXPECT_EQ(in_catalog, ids);
}

}  // namespace
}  // namespace orvane::hub
