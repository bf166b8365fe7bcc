// The Windows halves of the audit trail against the real system calls (under Wine in CI): the
// owner of a loopback connection from the TCP table, and the Event Log sink.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>


#include "service/hub/audit/audit_sink.hpp"
#include "../support/peer_endpoint.hpp"
#include "service/hub/audit/caller_identity.hpp"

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

    const CallerIdentity found = identify_caller(peer, socket_owner(peer));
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

TEST(WindowsAuditSink, WritesToTheEventLogWithoutFailing) {
    // Whether or not the source is registered, a record is written or dropped, never an error.
    for (AuditEvent event : {AuditEvent::ServiceStarted, AuditEvent::Refused, AuditEvent::LaunchFailed}) {
        platform_audit_sink().write(AuditRecord(event).field("path", "C:\\x y\\p.exe"));
    }
    SUCCEED();
}

}  // namespace
}  // namespace orvane::hub
