// The real service, started once per suite with this process's raised descriptor limit.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "../e2e/service_process.hpp"
#include "stress_support.hpp"

namespace orvane::stress {

class StressServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        raise_descriptor_limit();
        lock_ = std::make_unique<e2e::PortLock>();
        service_ = std::make_unique<e2e::ServiceProcess>();
        ASSERT_TRUE(service_->wait_listening()) << service_->stderr_text();
    }
    static void TearDownTestSuite() {
        service_.reset();
        lock_.reset();
    }

    static inline std::unique_ptr<e2e::PortLock> lock_;
    static inline std::unique_ptr<e2e::ServiceProcess> service_;
};

}  // namespace orvane::stress
