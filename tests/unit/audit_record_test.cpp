// The audit trail's line format: values that cannot break a line or forge a record, the
// records' fields, and the priority prefix.
#include <gtest/gtest.h>

#include <string>

#include "service/hub/audit/audit_record.hpp"

namespace orvane::hub {
namespace {

using namespace std::string_literals;

// The name is what a failure prints first, since many of the values are invisible or would disturb
// the terminal.
struct ValueCase {
    const char* name;
    std::string value;
    std::string shown;
};

// A value takes one of three forms: bare, quoted, or quoted with escapes. Spaces separate fields
// and an equals sign ends a key, so either one forces quotes, as do an empty value and text
// outside ASCII. Inside the quotes a backslash or quote gets a backslash before it, and other
// unwanted bytes become \x and two hex digits. Because a real backslash is doubled, a value that
// already holds the text \x0a cannot be confused with an escaped newline.
TEST(AuditValue, IsBareOrQuotedAndEscapedToOneLine) {
    // In the raw strings on the right, \x0a is four visible characters, while in the ordinary
    // literals on the left it is one byte. Escaping goes byte by byte even for a whole character:
    // the soft hyphen, bytes C2 AD, is shown as \xc2\xad. Literals such as "\x85" "b" are split
    // because b is a hex digit and would be taken into the escape. The s suffix keeps the nul
    // inside the string; a plain literal would end there.
    const ValueCase cases[] = {
        {"plain path", "/opt/orvane/prog-1.2_x+y@z:w", "/opt/orvane/prog-1.2_x+y@z:w"},
        {"empty", "", "\"\""},
        {"space", "C:/Program Files/p.exe", "\"C:/Program Files/p.exe\""},
        {"backslash and quote", R"(C:\a"b)", R"("C:\\a\"b")"},
        {"equals sign", "a=b", "\"a=b\""},
        {"forged record", "x\n<3>audit: event=launched", R"("x\x0a<3>audit: event=launched")"},
        {"carriage return and tab", "a\rb\tc", R"("a\x0db\x09c")"},
        {"nul and del", "a\0b\x7f"s, R"("a\x00b\x7f")"},
        {"valid utf-8 kept", "/home/j\xc3\xbcrgen/\xe2\x82\xac/\xf0\x9f\x98\x80", "\"/home/j\xc3\xbcrgen/\xe2\x82\xac/\xf0\x9f\x98\x80\""},
        {"invalid byte", "a\xff", R"("a\xff")"},
        {"truncated sequence", "a\xe2\x82", R"("a\xe2\x82")"},
        {"overlong slash", "\xc0\xaf", R"("\xc0\xaf")"},
        {"overlong three bytes", "\xe0\x80\xaf", R"("\xe0\x80\xaf")"},
        {"surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
        {"C1 next line", "a\xc2\x85" "b", R"("a\xc2\x85b")"},
        {"line separator", "a\xe2\x80\xa8" "b", R"("a\xe2\x80\xa8b")"},
        {"paragraph separator", "\xe2\x80\xa9", R"("\xe2\x80\xa9")"},
        // Format characters: invisible, or they reorder what a viewer shows around them.
        {"right-to-left override", "/tmp/\xe2\x80\xae" "exe.txt", R"("/tmp/\xe2\x80\xaeexe.txt")"},
        {"bidi isolates first and last", "\xe2\x81\xa6\xe2\x81\xa9", R"("\xe2\x81\xa6\xe2\x81\xa9")"},
        {"left-to-right embedding", "\xe2\x80\xaa", R"("\xe2\x80\xaa")"},
        {"zero-width space and marks", "a\xe2\x80\x8b\xe2\x80\x8f", R"("a\xe2\x80\x8b\xe2\x80\x8f")"},
        {"byte order mark", "\xef\xbb\xbf" "a", R"("\xef\xbb\xbfa")"},
        {"soft hyphen", "a\xc2\xad" "b", R"("a\xc2\xadb")"},
        {"arabic letter mark", "\xd8\x9c", R"("\xd8\x9c")"},
        {"word joiner to invisible plus", "\xe2\x81\xa0\xe2\x81\xa4", R"("\xe2\x81\xa0\xe2\x81\xa4")"},
        {"interlinear annotation", "\xef\xbf\xb9\xef\xbf\xbb", R"("\xef\xbf\xb9\xef\xbf\xbb")"},
        {"kaithi number sign", "\xf0\x91\x82\xbd", R"("\xf0\x91\x82\xbd")"},
        {"hieroglyph format control of 15.0", "\xf0\x93\x90\xbf", R"("\xf0\x93\x90\xbf")"},
        {"musical symbol begin beam", "\xf0\x9d\x85\xb3", R"("\xf0\x9d\x85\xb3")"},
        {"language tag and tag letter", "\xf3\xa0\x80\x81\xf3\xa0\x81\x81", R"("\xf3\xa0\x80\x81\xf3\xa0\x81\x81")"},
        {"cancel tag", "\xf3\xa0\x81\xbf", R"("\xf3\xa0\x81\xbf")"},
        // Shown as nothing or as a blank: "a b" with another space, or a path with a filler,
        // would look like a different path.
        {"no-break space", "a\xc2\xa0" "b", R"("a\xc2\xa0b")"},
        {"hair space, last of the en quad block", "a\xe2\x80\x8a" "b", R"("a\xe2\x80\x8ab")"},
        {"en quad, first of the block", "\xe2\x80\x80", R"("\xe2\x80\x80")"},
        {"ogham, narrow, medium math and ideographic spaces",
         "\xe1\x9a\x80\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80",
         R"("\xe1\x9a\x80\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80")"},
        {"hangul choseong and jungseong fillers", "\xe1\x85\x9f\xe1\x85\xa0", R"("\xe1\x85\x9f\xe1\x85\xa0")"},
        {"hangul filler and halfwidth filler", "\xe3\x85\xa4\xef\xbe\xa0", R"("\xe3\x85\xa4\xef\xbe\xa0")"},
        {"combining grapheme joiner", "a\xcd\x8f", R"("a\xcd\x8f")"},
        {"variation selectors 1 and 16", "a\xef\xb8\x80\xef\xb8\x8f", R"("a\xef\xb8\x80\xef\xb8\x8f")"},
        {"variation selectors 17 and 256", "\xf3\xa0\x84\x80\xf3\xa0\x87\xaf", R"("\xf3\xa0\x84\x80\xf3\xa0\x87\xaf")"},
        {"mongolian free variation selector", "\xe1\xa0\x8b", R"("\xe1\xa0\x8b")"},
        {"braille blank", "\xe2\xa0\x80", R"("\xe2\xa0\x80")"},
        {"private use, first and last of the bmp area", "\xee\x80\x80\xef\xa3\xbf", R"("\xee\x80\x80\xef\xa3\xbf")"},
        {"supplementary private use a and b", "\xf3\xb0\x80\x80\xf4\x8f\xbf\xbd", R"("\xf3\xb0\x80\x80\xf4\x8f\xbf\xbd")"},
        // Their visible neighbours stay as they are.
        {"registered sign kept", "\xc2\xae", "\"\xc2\xae\""},
        {"hyphen kept", "\xe2\x80\x90", "\"\xe2\x80\x90\""},
        {"hieroglyph after the controls kept", "\xf0\x93\x91\x80", "\"\xf0\x93\x91\x80\""},
        {"braille dots 1 kept", "\xe2\xa0\x81", "\"\xe2\xa0\x81\""},
        {"hangul letter after the filler kept", "\xe3\x85\xa5", "\"\xe3\x85\xa5\""},
        {"cjk compatibility after private use kept", "\xef\xa4\x80", "\"\xef\xa4\x80\""},
        {"noncharacter after plane 16 private use kept", "\xf4\x8f\xbf\xbe", "\"\xf4\x8f\xbf\xbe\""},
    };
    for (const auto& c : cases) EXPECT_EQ(audit_value(c.value), c.shown) << c.name;
}

// The limit is on the value's own bytes, not on the characters written: an escaped byte takes four
// characters but counts as one.
TEST(AuditValue, IsCutAtTheLimitWithTheCountLeftOut) {
    // Exactly at the limit nothing is cut, so no count follows.
    EXPECT_EQ(audit_value(std::string(MAX_VALUE_BYTES, 'a')), std::string(MAX_VALUE_BYTES, 'a'));
    EXPECT_EQ(audit_value(std::string(MAX_VALUE_BYTES + 88, 'a')), std::string(MAX_VALUE_BYTES, 'a') + "+88");
    // Cut inside a character: the cut sequence's bytes are escaped, the rest counted.
    const std::string long_text = std::string(MAX_VALUE_BYTES - 1, ' ') + "\xc3\xbc";
    // The text is one byte over the limit: the spaces fill all but the last place, C3 takes that
    // place, and BC is left out. C3 alone is a truncated sequence, hence \xc3, and the one byte
    // left out gives +1. The count stands after the closing quote, where it cannot be read as part
    // of the value.
    EXPECT_EQ(audit_value(long_text), "\"" + std::string(MAX_VALUE_BYTES - 1, ' ') + "\\xc3\"+1");
}

TEST(AuditEndpoint, ShowsAddressAndPort) {
    PeerEndpoint v4;
    // An IPv4 address takes the first four bytes of the array that holds an IPv6 address in full.
    v4.address = {127, 0, 0, 1};
    v4.port = 40000;
    PeerEndpoint v6;
    v6.v6 = true;
    // Byte 15 is the last of the sixteen, so with the others zero this is the IPv6 loopback
    // address. Bytes 14 and 15 form the last group, 0x0001, printed as 1.
    v6.address[15] = 1;
    v6.port = 47890;
    EXPECT_EQ(endpoint_text(v4), "127.0.0.1:40000");
    // All eight groups are written out, with no run of zeros shortened to a double colon. The
    // brackets keep the address's colons apart from the one before the port.
    EXPECT_EQ(endpoint_text(v6), "[0:0:0:0:0:0:0:1]:47890");
}

// A record shows only the remote end, so client_port is the number to look for after peer=. The
// local port, 47890, must not turn up in the expected texts.
PeerAddress loopback_peer(std::uint16_t client_port) {
    PeerAddress peer;
    peer.remote.address = {127, 0, 0, 1};
    peer.remote.port = client_port;
    peer.local.address = {127, 0, 0, 1};
    peer.local.port = 47890;
    return peer;
}

struct RecordCase {
    const char* name;
    AuditRecord record;
    std::string text;
};

// Fields added with field() come first, in the order of the calls. caller() then adds what is
// known of the uid, socket uid, socket inode, pid, executable and user, in that order, and ends
// with the peer. An unknown detail is left out rather than shown empty; only a wholly unknown
// caller or peer gets a field saying so.
TEST(AuditRecordText, HoldsTheFieldsInOrder) {
    CallerIdentity linux_caller;
    linux_caller.uid = 65534;
    linux_caller.socket_inode = 123456;
    linux_caller.pid = 4242;
    linux_caller.executable = "/usr/bin/curl";
    // With neither a uid nor a socket inode, the record starts the caller at its pid and names the
    // account through caller_user.
    CallerIdentity windows_caller;
    windows_caller.pid = 880;
    windows_caller.executable = R"(C:\Tools\client.exe)";
    windows_caller.user = R"(HOST\alice)";
    CallerIdentity socket_only;
    // Zero is a real uid, root's. The field is optional, so it has to be tested for presence: a
    // test for nonzero would drop caller_uid=0 from the record.
    socket_only.uid = 0;
    socket_only.socket_inode = 7;
    CallerIdentity subordinate;  // a uid of account 1000's subordinate range
    subordinate.uid = 1000;
    // A socket uid that differs from the account's is shown as well, right after it, so the record
    // keeps both numbers.
    subordinate.socket_uid = 100005;
    subordinate.socket_inode = 8;
    CallerIdentity no_account;
    // A socket uid without an account gives caller_uid=none and then the number. 4000000000 is
    // above the largest signed 32-bit value, 2147483647, so it would come out negative if it were
    // rendered as signed.
    no_account.socket_uid = 4000000000u;
    no_account.socket_inode = 9;

    // Each case compares the whole text, so an extra, missing or moved field fails it. The {}
    // given to caller() is an identity with nothing known, and the {} given to ended() is an end
    // of unknown kind. An exit shows its number as status and a signal shows it as signal, but a
    // killed program's 9 is not shown at all.
    const RecordCase cases[] = {
        {"launched",
         AuditRecord(AuditEvent::Launched)
             .field("path", "/opt/p")
             .field("digest", "ab12")
             .field("pid", 77)
             .field("arg_bytes", 5)
             .caller(linux_caller, loopback_peer(40000)),
         "event=launched path=/opt/p digest=ab12 pid=77 arg_bytes=5 caller_uid=65534 caller_socket=123456 "
         "caller_pid=4242 caller_exe=/usr/bin/curl peer=127.0.0.1:40000"},
        {"refused, windows caller",
         AuditRecord(AuditEvent::Refused)
             .field("path", R"(C:\x.exe)")
             .field("reason", "size")
             .caller(windows_caller, loopback_peer(5)),
         R"(event=refused path="C:\\x.exe" reason=size caller_pid=880 caller_exe="C:\\Tools\\client.exe" )"
         R"(caller_user="HOST\\alice" peer=127.0.0.1:5)"},
        {"caller unknown, peer known", AuditRecord(AuditEvent::Stopped).field("pid", "none").caller({}, loopback_peer(9)),
         "event=stopped pid=none caller=unknown peer=127.0.0.1:9"},
        {"no peer", AuditRecord(AuditEvent::Stopped).caller({}, std::nullopt),
         "event=stopped caller=unknown peer=unknown"},
        {"uid 0 is known", AuditRecord(AuditEvent::Stopped).caller(socket_only, std::nullopt),
         "event=stopped caller_uid=0 caller_socket=7 peer=unknown"},
        {"subordinate uid: the account, then the uid", AuditRecord(AuditEvent::Stopped).caller(subordinate, std::nullopt),
         "event=stopped caller_uid=1000 caller_socket_uid=100005 caller_socket=8 peer=unknown"},
        {"uid of no account", AuditRecord(AuditEvent::Stopped).caller(no_account, std::nullopt),
         "event=stopped caller_uid=none caller_socket_uid=4000000000 caller_socket=9 peer=unknown"},
        {"killed", AuditRecord(AuditEvent::Stopped).ended({ProgramEnd::Kind::Killed, 9}), "event=stopped ended=killed"},
        {"exited", AuditRecord(AuditEvent::Stopped).ended({ProgramEnd::Kind::Exited, 3}),
         "event=stopped ended=exited status=3"},
        {"signalled", AuditRecord(AuditEvent::Stopped).ended({ProgramEnd::Kind::Signalled, 15}),
         "event=stopped ended=signal signal=15"},
        {"unknown end", AuditRecord(AuditEvent::Stopped).ended({}), "event=stopped ended=unknown"},
        {"negative number", AuditRecord(AuditEvent::LaunchFailed).field("code", -2), "event=launch-failed code=-2"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.record.text(), c.text) << c.name;
}

// Refusals are folded by caller_text(): the account, whichever of its uids owned the socket,
// and one key for every uid that no account has.
TEST(AuditRecordText, CallerIsTheAccountNotTheSocketsUid) {
    // Builds a refusal's caller from an account and the uid that owned the socket, and returns
    // only the part of the record used as the folding key. The peer and the socket's own uid must
    // not enter that key.
    const auto caller_text = [](std::optional<std::uint32_t> account, std::uint32_t socket_uid) {
        CallerIdentity identity;
        identity.uid = account;
        // The socket uid is set only where it differs from the account. An empty optional is
        // unequal to any number, so a caller without an account has its socket uid set too.
        if (account != socket_uid) identity.socket_uid = socket_uid;
        return AuditRecord(AuditEvent::Refused).caller(identity, std::nullopt).caller_text();
    };
    // The uids 100000 to 165535 are a range of 65536, and both its ends must give the key of
    // account 1000 itself. If the socket's uid were part of the key, one account could use a new
    // uid for each refusal and none of them would be folded.
    EXPECT_EQ(caller_text(1000, 1000), "caller_uid=1000");
    EXPECT_EQ(caller_text(1000, 100000), "caller_uid=1000");
    EXPECT_EQ(caller_text(1000, 165535), "caller_uid=1000");
    // Two different uids without an account share one key, so their refusals are counted together.
    EXPECT_EQ(caller_text(std::nullopt, 4000000000u), "caller_uid=none");
    EXPECT_EQ(caller_text(std::nullopt, 4000000001u), "caller_uid=none");
}

// The number in angle brackets is the syslog severity: 3 for the two failures, 4 for refusals and
// for things unavailable or not adopted, 5 for a program adopted, launched or stopped, and 6 for
// the service's own start, readiness and stop.
TEST(AuditRecordText, SyslogLineHasTheEventsPriority) {
    // The third column is the enumerator's own numeric value, so reordering the enum or inserting
    // into it can break these cases even when the text stays right. The numbers need not be
    // consecutive: 8 is followed by 10.
    const struct {
        AuditEvent event;
        std::string line;
        std::uint16_t event_id;
    } cases[] = {
        {AuditEvent::ServiceStarted, "<6>audit: event=service-started\n", 1},
        {AuditEvent::ServiceReady, "<6>audit: event=service-ready\n", 2},
        {AuditEvent::ListenerFailed, "<3>audit: event=listener-failed\n", 3},
        {AuditEvent::ServiceStopping, "<6>audit: event=service-stopping\n", 4},
        {AuditEvent::AdoptionUnavailable, "<4>audit: event=adoption-unavailable\n", 5},
        {AuditEvent::Adopted, "<5>audit: event=adopted\n", 6},
        {AuditEvent::NotAdopted, "<4>audit: event=not-adopted\n", 7},
        {AuditEvent::CallerLookupUnavailable, "<4>audit: event=caller-lookup-unavailable\n", 8},
        {AuditEvent::Launched, "<5>audit: event=launched\n", 10},
        {AuditEvent::Refused, "<4>audit: event=refused\n", 11},
        {AuditEvent::LaunchFailed, "<3>audit: event=launch-failed\n", 12},
        {AuditEvent::Stopped, "<5>audit: event=stopped\n", 13},
    };
    for (const auto& c : cases) {
        // The record has not been stamped, so no sequence or instance follows the event. The
        // newline is part of what syslog_line() returns.
        EXPECT_EQ(syslog_line(AuditRecord(c.event)), c.line);
        // The README documents these numbers as the Event Log's event ids.
        EXPECT_EQ(static_cast<std::uint16_t>(c.event), c.event_id) << c.line;
    }
}

}  // namespace
}  // namespace orvane::hub
