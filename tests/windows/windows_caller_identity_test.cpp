// Who is on the other end of a loopback connection, from the Windows TCP table and the owner's
// token, against the real system calls (under Wine in CI); and the account name lookup's budget.
#include "windows_test_support.hpp"

#include <ws2tcpip.h>
#include <sddl.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "../support/eventually.hpp"
#include "../support/peer_endpoint.hpp"
#include "service/hub/audit/caller_identity.hpp"
#include "service/hub/platform/windows/account_name.hpp"
#include "service/hub/platform/windows/tcp_owner_table.hpp"

namespace orvane::hub {
namespace {

using namespace windows_testing;
using orvane::testing_support::endpoint_of;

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

}  // namespace
}  // namespace orvane::hub
