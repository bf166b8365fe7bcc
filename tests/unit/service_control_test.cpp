// The control handler's decisions, shared by both hosts. Under Wine the service manager
// answers undeclared controls itself and drops a handler's result for user-defined codes, so
// this table is where those answers are checked.
#include "service/service_control.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using orvane::service::decide_control;

TEST(ServiceControl, StopEndsTheProcessInterrogateSucceedsEverythingElseIsRefused) {
    const auto stop = decide_control(1);
    EXPECT_TRUE(stop.end_process);
    EXPECT_EQ(stop.result, 0u);

    const auto interrogate = decide_control(4);
    EXPECT_FALSE(interrogate.end_process);
    EXPECT_EQ(interrogate.result, 0u);

    // Pause, Continue, Shutdown, ParamChange, the network-binding controls, device, hardware
    // profile, power, session, preshutdown, time change, trigger, user-defined and meaningless.
    const std::vector<std::uint32_t> refused{0,  2,  3,  5,  6,  7,  8,   9,   10,  11,         12,
                                             13, 14, 15, 16, 32, 64, 128, 200, 255, 256, 0xFFFFFFFFu};
    for (const std::uint32_t code : refused) {
        const auto d = decide_control(code);
        EXPECT_FALSE(d.end_process) << code;
        EXPECT_EQ(d.result, 120u) << code;
    }
}

}  // namespace
