// The connection cap: a new connection always gets in, and the one that makes room is the
// one whose client was active the longest time ago.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/hub/net/connection_registry.hpp"

namespace orvane::hub::net {
namespace {

TEST(ConnectionRegistryTest, AtTheCapTheConnectionIdleTheLongestIsClosed) {
    ConnectionRegistry registry(3);
    std::vector<std::string> closed;
    std::vector<ConnectionSlot> slots;
    for (const char* name : {"a", "b", "c"}) {
        slots.push_back(registry.admit());
        slots.back().on_evict([&closed, name] { closed.emplace_back(name); });
    }
    EXPECT_TRUE(closed.empty());
    slots[0].touch();  // "a" was active after "b" and "c" were opened

    slots.push_back(registry.admit());
    EXPECT_EQ(closed, std::vector<std::string>{"b"});
    EXPECT_EQ(registry.size(), 3u);

    slots.push_back(registry.admit());
    EXPECT_EQ(closed, (std::vector<std::string>{"b", "c"}));
}

TEST(ConnectionRegistryTest, ConnectionsThatEndFreeTheirPlace) {
    ConnectionRegistry registry(2);
    int closed = 0;
    {
        ConnectionSlot first = registry.admit();
        first.on_evict([&] { ++closed; });
        ConnectionSlot moved = std::move(first);  // handed from the sniffer to a session
        EXPECT_EQ(registry.size(), 1u);
    }
    EXPECT_EQ(registry.size(), 0u);
    ConnectionSlot a = registry.admit();
    ConnectionSlot b = registry.admit();
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(registry.size(), 2u);
    // An evicted connection whose close drops its own slot at once.
    ConnectionSlot c;
    a.on_evict([&] { a = ConnectionSlot(); ++closed; });
    c = registry.admit();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(registry.size(), 2u);
}

}  // namespace
}  // namespace orvane::hub::net
