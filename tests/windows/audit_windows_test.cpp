// The Windows halves of the audit trail against the real system calls (under Wine in CI): the
// owner of a loopback connection from the TCP table, and the Event Log sink.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>


#include "service/hub/audit/audit_sink.hpp"
#include "service/hub/control/net/listen_socket.hpp"
#include "service/hub/platform/windows/account_name.hpp"
#include "service/hub/platform/windows/event_log_text.hpp"
#include "service/hub/platform/windows/wide_text.hpp"
#include "service/service_control.hpp"
#include "../support/eventually.hpp"

#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>
#include "../support/peer_endpoint.hpp"
#include "service/hub/audit/caller_identity.hpp"
#include "service/hub/platform/windows/tcp_owner_table.hpp"

namespace orvane::hub {
namespace {

using orvane::testing_support::endpoint_of;

bool under_wine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class Winsock {
public:
    Winsock() {
        WSADATA data;
        ok_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Winsock() {
        if (ok_) ::WSACleanup();
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

TEST(WindowsCallerIdentity, NamesThisProcessAsTheOwnerOfItsOwnConnection) {
    Winsock winsock;
    ASSERT_TRUE(winsock.ok());
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    int size = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sockaddr_in remote{}, local{};
    size = sizeof remote;
    SOCKET accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&remote), &size);
    ASSERT_NE(accepted, INVALID_SOCKET);
    size = sizeof local;
    ::getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &size);
    const PeerAddress peer{endpoint_of(remote), endpoint_of(local)};

    const SocketOwner owner = socket_owner(peer);
    // Asked on arrival, and the open connection found there (Wine's table has its row too).
    EXPECT_TRUE(owner.asked);
    EXPECT_FALSE(owner.gone);
    const CallerIdentity found = identify_caller(peer, owner);
    // Only what Windows cannot tell is missing: no uid and no socket inode there.
    EXPECT_FALSE(found.uid);
    EXPECT_FALSE(found.socket_inode);
    if (under_wine() && !found.pid) {
        // Wine's TCP table has the row but owner pid 0 in every row: unknown, not a wrong name.
        EXPECT_FALSE(found.known());
        GTEST_SKIP() << "Wine's TCP table gives no owner pids";
    }
    ASSERT_TRUE(found.pid) << "the connection's owner was not found in the TCP table";
    EXPECT_EQ(*found.pid, ::GetCurrentProcessId());
    ASSERT_TRUE(found.executable);
    EXPECT_NE(found.executable->find("orvane_windows_unit_tests.exe"), std::string::npos) << *found.executable;
    EXPECT_TRUE(found.user) << "no user for the process's token";

    // The service's own end is no caller: the tuple is matched the right way round.
    const PeerAddress reversed{peer.local, peer.remote};
    const CallerIdentity none = identify_caller(reversed, socket_owner(reversed));
    EXPECT_TRUE(!none.pid || *none.pid == ::GetCurrentProcessId());

    ::closesocket(accepted);
    ::closesocket(client);
    ::closesocket(listener);
}

std::string own_sid_text() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    std::vector<unsigned char> buffer(4096);
    DWORD size = 0;
    std::string text;
    LPWSTR wide = nullptr;
    if (::GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &wide)) {
        for (const wchar_t* c = wide; *c; ++c) text.push_back(static_cast<char>(*c));
        ::LocalFree(wide);
    }
    ::CloseHandle(token);
    return text;
}

// A stand-in for the TCP table (Wine's names no owners): the owner is read on arrival, from
// the process the client's row names, and the worker's lookup names that process and its
// account without asking the table again.
TEST(WindowsCallerIdentity, TheOwnerComesFromTheClientsRowOnArrival) {
    PeerAddress peer;
    peer.remote.address = {127, 0, 0, 1};
    peer.remote.port = 50000;
    peer.local.address = {127, 0, 0, 1};
    peer.local.port = 47890;
    const auto row = [&](TcpState state, std::uint32_t pid) {
        return std::vector<TcpOwnerRow>{{peer.local, peer.remote, TcpState::Established, 4},
                                        {peer.remote, peer.local, state, pid}};
    };

    const SocketOwner owner = windows::owner_in_table(row(TcpState::Established, ::GetCurrentProcessId()), peer);
    EXPECT_TRUE(owner.asked);
    EXPECT_FALSE(owner.gone);
    EXPECT_EQ(owner.pid, ::GetCurrentProcessId());
    ASSERT_TRUE(owner.executable);
    EXPECT_NE(owner.executable->find("orvane_windows_unit_tests.exe"), std::string::npos) << *owner.executable;
    const std::string sid = own_sid_text();
    ASSERT_FALSE(sid.empty());
    EXPECT_EQ(owner.sid, sid);
    // The peer's ports hold no connection now: only what was found on arrival is used.
    const CallerIdentity found = identify_caller(peer, owner);
    EXPECT_EQ(found.pid, ::GetCurrentProcessId());
    EXPECT_EQ(found.executable, owner.executable);
    EXPECT_TRUE(found.user) << "no user for the owner's SID";

    const SocketOwner closed = windows::owner_in_table(row(TcpState::TimeWait, 0), peer);
    EXPECT_TRUE(closed.asked && closed.gone && !closed.pid) << "a client that closed is gone";
    const SocketOwner unreadable = windows::owner_in_table(std::nullopt, peer);
    EXPECT_TRUE(unreadable.asked && !unreadable.gone && !unreadable.pid) << "no table: asked, unknown, not gone";
    EXPECT_FALSE(identify_caller(peer, unreadable).known());
}

TEST(WindowsCallerIdentity, ANameLookupThatDoesNotAnswerCostsNoMoreThanTheBudget) {
    using namespace std::chrono_literals;
    PSID everyone = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-1-0", &everyone));
    HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A domain controller that does not answer until the test lets it.
    auto stuck = [release](const std::vector<unsigned char>&) -> std::optional<std::wstring> {
        ::WaitForSingleObject(release, INFINITE);
        return L"DOMAIN\\late";
    };
    EXPECT_EQ(windows::account_name_within(everyone, std::chrono::steady_clock::now() + 20ms, stuck), L"S-1-1-0");
    // While it is out, no other lookup starts: the SID's text at once, whatever the deadline.
    bool asked = false;
    auto counted = [&asked](const std::vector<unsigned char>&) -> std::optional<std::wstring> {
        asked = true;
        return L"DOMAIN\\name";
    };
    EXPECT_EQ(windows::account_name_within(everyone, std::chrono::steady_clock::now() + 1h, counted), L"S-1-1-0");
    EXPECT_FALSE(asked);
    ::SetEvent(release);
    // Once it has answered, names are looked up again.
    EXPECT_TRUE(testing_support::eventually([&] {
        return windows::account_name_within(everyone, std::chrono::steady_clock::now() + 1h, counted) == L"DOMAIN\\name";
    }));
    ::CloseHandle(release);
    ::LocalFree(everyone);
}

TEST(WindowsAuditSink, WritesToTheEventLogWithoutFailing) {
    // Whether or not the source is registered, a record is written or dropped, never an error.
    for (AuditEvent event : {AuditEvent::ServiceStarted, AuditEvent::Refused, AuditEvent::LaunchFailed}) {
        platform_audit_sink().write(AuditRecord(event).field("path", "C:\\x y\\p.exe"));
    }
    SUCCEED();
}

TEST(WindowsAuditSink, EscapesEveryPercentSoTheViewerInsertsNothing) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(event=refused path="C:\\a b\\t.exe")", R"(event=refused path="C:\\a b\\t.exe")"},
        {R"(path="C:\\%%1234\\t.exe")", R"(path="C:\\\x25\x251234\\t.exe")"},
        {R"(arg="%1 %PATH% 100%")", R"(arg="\x251 \x25PATH\x25 100\x25")"},
        {"", ""},
    };
    for (const auto& [text, logged] : cases) {
        EXPECT_EQ(windows::event_log_text(text), logged) << text;
        EXPECT_EQ(windows::event_log_text(text).find('%'), std::string::npos) << text;
    }
}

// A refusal with a '%' and a space in its path, stamped as the front stamps it.
AuditRecord stamped_refusal(const std::string& path) {
    CallerIdentity caller;
    caller.pid = 7720;
    caller.user = R"(HOST\eve)";
    AuditRecord record(AuditEvent::Refused);
    record.field("path", path).field("reason", "size").caller(caller, std::nullopt);
    record.stamp("4412-20261215T160513Z", 41);
    return record;
}

// The strings of the event: the whole text first (the description, "%1"), then each field.
std::vector<std::string> expected_strings(const std::string& shown_path) {
    return {
        "event=refused path=" + shown_path +
            R"( reason=size caller_pid=7720 caller_user="HOST\\eve" peer=unknown seq=41 instance=4412-20261215T160513Z)",
        "event=refused",
        "path=" + shown_path,
        "reason=size",
        "caller_pid=7720",
        R"(caller_user="HOST\\eve")",
        "peer=unknown",
        "seq=41",
        "instance=4412-20261215T160513Z",
    };
}

TEST(WindowsAuditSink, EventStringsAreTheTextThenEachFieldEscaped) {
    EXPECT_EQ(windows::event_log_strings(stamped_refusal(R"(C:\a b\%%1234.exe)")),
              expected_strings(R"("C:\\a b\\\x25\x251234.exe")"));
}

// The events this source wrote to the Application log, newest first, each as its strings; or
// nothing when the log cannot be read.
std::vector<std::vector<std::string>> events_read_back() {
    std::vector<std::vector<std::string>> events;
    HANDLE log = ::OpenEventLogW(nullptr, L"Application");
    if (log == nullptr) return events;
    std::vector<unsigned char> buffer(64 * 1024);
    DWORD read = 0, needed = 0;
    while (::ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &read, &needed)) {
        for (DWORD at = 0; at < read;) {
            const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
            const auto* source = reinterpret_cast<const wchar_t*>(record + 1);
            if (windows::wide_to_utf8(source) == service::SERVICE_NAME) {
                std::vector<std::string> strings;
                const auto* text = reinterpret_cast<const wchar_t*>(buffer.data() + at + record->StringOffset);
                for (WORD i = 0; i < record->NumStrings; ++i) {
                    const std::wstring_view one(text);
                    strings.push_back(windows::wide_to_utf8(one));
                    text += one.size() + 1;
                }
                events.push_back(std::move(strings));
            }
            at += record->Length;
        }
    }
    ::CloseEventLog(log);
    return events;
}

TEST(WindowsAuditSink, EachFieldIsReadBackFromTheEventLog) {
    const std::string marker = "C:\\audit test\\" + std::to_string(::GetCurrentProcessId()) + "-%.exe";
    platform_audit_sink().write(stamped_refusal(marker));
    const auto events = events_read_back();
    const std::vector<std::string> expected = expected_strings(windows::event_log_text(audit_value(marker)));
    const auto found = std::find(events.begin(), events.end(), expected);
    if (found == events.end() && under_wine() && events.empty()) {
        GTEST_SKIP() << "Wine's Event Log keeps no events to read back";
    }
    EXPECT_NE(found, events.end()) << "the event, with its strings, was not read back";
}

TEST(WindowsListener, ClaimsItsPortExclusively) {
    Winsock winsock;
    ASSERT_TRUE(winsock.ok());
    net::asio::io_context io;
    net::Acceptor acceptor(io.get_executor());
    ASSERT_FALSE(net::open_listener(acceptor, {net::asio::ip::make_address_v4("127.0.0.1"), 0}, 8));
    BOOL exclusive = FALSE;
    int size = sizeof exclusive;
    ASSERT_EQ(::getsockopt(static_cast<SOCKET>(acceptor.native_handle()), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                           reinterpret_cast<char*>(&exclusive), &size),
              0)
        << ::WSAGetLastError();
    EXPECT_TRUE(exclusive);

    // Another socket that asks to share the address does not get the port.
    SOCKET other = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const BOOL reuse = TRUE;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(acceptor.local_endpoint().port());
    EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::closesocket(other);
}

}  // namespace
}  // namespace orvane::hub
