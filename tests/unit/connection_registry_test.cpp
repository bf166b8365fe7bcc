// The connection cap: a new connection always gets in, and the one that makes room is the
// one whose client was active the longest time ago.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "service/hub/control/net/connection_registry.hpp"

namespace orvane::hub::net {
namespace {

using clock_type = ConnectionRegistry::clock;
const clock_type::time_point T0{};
const auto LATER = T0 + ConnectionRegistry::FRESH_GRACE;

TEST(ConnectionRegistry, AtTheCapTheConnectionIdleTheLongestIsClosed) {
    ConnectionRegistry registry(3);
    std::vector<std::string> closed;
    std::vector<ConnectionSlot> slots;
    for (const char* name : {"a", "b", "c"}) {
        slots.push_back(*registry.try_admit(T0));
        slots.back().on_evict([&closed, name] { closed.emplace_back(name); });
    }
    EXPECT_TRUE(closed.empty());
    slots[0].touch();  // "a" was active after "b" and "c" were opened

    slots.push_back(*registry.try_admit(LATER));
    EXPECT_EQ(closed, std::vector<std::string>{"b"});
    EXPECT_EQ(registry.size(), 3u);

    slots.push_back(*registry.try_admit(LATER));
    EXPECT_EQ(closed, (std::vector<std::string>{"b", "c"}));
}

// A connection just accepted is closed only once the service heard from it or it had time
// to speak: until then a new one waits instead.
TEST(ConnectionRegistry, NewConnectionsGetTheirChanceFirst) {
    ConnectionRegistry registry(2);
    std::vector<std::string> closed;
    ConnectionSlot a = *registry.try_admit(T0);
    a.on_evict([&] { closed.emplace_back("a"); });
    ConnectionSlot b = *registry.try_admit(T0);
    b.on_evict([&] { closed.emplace_back("b"); });

    EXPECT_FALSE(registry.try_admit(T0 + ConnectionRegistry::FRESH_GRACE / 2));
    b.touch();
    auto c = registry.try_admit(T0 + ConnectionRegistry::FRESH_GRACE / 2);
    ASSERT_TRUE(c);
    EXPECT_EQ(closed, std::vector<std::string>{"b"});
    // "a" never spoke: past the grace it is the one idle the longest.
    ASSERT_TRUE(registry.try_admit(LATER));
    EXPECT_EQ(closed, (std::vector<std::string>{"b", "a"}));
}

TEST(ConnectionRegistry, ConnectionsThatEndFreeTheirPlace) {
    ConnectionRegistry registry(2);
    int closed = 0;
    {
        ConnectionSlot first = *registry.try_admit(T0);
        first.on_evict([&] { ++closed; });
        ConnectionSlot moved = std::move(first);  // handed from the sniffer to a session
        EXPECT_EQ(registry.size(), 1u);
    }
    EXPECT_EQ(registry.size(), 0u);
    ConnectionSlot a = *registry.try_admit(T0);
    ConnectionSlot b = *registry.try_admit(T0);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(registry.size(), 2u);
    // An evicted connection whose close drops its own slot at once.
    ConnectionSlot c;
    a.on_evict([&] { a = ConnectionSlot(); ++closed; });
    c = *registry.try_admit(LATER);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(registry.size(), 2u);
}

// The registry takes no lock: a slot released on another thread than the registry's (a worker
// dropping the last owner of a connection) is a fault that debug builds stop at once.
TEST(ConnectionRegistryDeathTest, ASlotReleasedOnAnotherThreadIsCaughtInDebugBuilds) {
    EXPECT_DEBUG_DEATH(
        {
            ConnectionRegistry registry(2);
            std::optional<ConnectionSlot> slot = registry.try_admit(T0);
            std::thread([&] { slot.reset(); }).join();
        },
        "on_owner_thread");
}

}  // namespace
}  // namespace orvane::hub::net
