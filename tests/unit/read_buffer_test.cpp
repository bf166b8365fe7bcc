// The connection's read buffer keeps the unread bytes, in order, through every way it makes
// room: moving them to the front of its block, or into a larger block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "service/hub/control/net/read_buffer.hpp"

namespace orvane::hub::net {
namespace {

// Writes `bytes` as one read would: into prepare()'s space, then commit().
void receive(ReadBuffer& buffer, const std::string& bytes) {
    const auto room = buffer.prepare(bytes.size());
    ASSERT_GE(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), bytes.size());
    buffer.commit(bytes.size());
}

TEST(ReadBuffer, UnreadBytesSurviveEveryWayOfMakingRoom) {
    struct Case {
        const char* name;
        std::size_t first;     // bytes received first
        std::size_t consumed;  // of them, used before the next read
        std::size_t next;      // bytes of the next read
    };
    const Case cases[] = {
        {"room after the unread bytes", 100, 10, 100},
        {"moved to the front", 8000, 7000, 4000},
        {"grown, unread bytes at the front", 8000, 0, 4096},
        {"grown, unread bytes in the middle", 8000, 100, 16000},
        {"all consumed: the next read starts at the front", 5000, 5000, 8192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string sent;
        for (std::size_t i = 0; i < c.first + c.next; ++i) sent += static_cast<char>('a' + i % 26);
        ReadBuffer buffer;
        receive(buffer, sent.substr(0, c.first));
        buffer.consume(c.consumed);
        receive(buffer, sent.substr(c.first));
        EXPECT_EQ(buffer.unread(), std::string_view(sent).substr(c.consumed));
        EXPECT_EQ(buffer.size(), sent.size() - c.consumed);
    }
}

}  // namespace
}  // namespace orvane::hub::net
