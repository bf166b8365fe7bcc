// A running service shared by the tests of one suite.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "http_client.hpp"
#include "service_process.hpp"

namespace orvane::e2e {

class ServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lock_ = std::make_unique<PortLock>();
        service_ = std::make_unique<ServiceProcess>();
        ASSERT_TRUE(service_->wait_listening()) << service_->stderr_text();
    }
    static void TearDownTestSuite() {
        service_.reset();
        lock_.reset();
    }

    static inline std::unique_ptr<PortLock> lock_;
    static inline std::unique_ptr<ServiceProcess> service_;
};

}  // namespace orvane::e2e
