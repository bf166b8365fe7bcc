// A running service shared by the tests of one suite.
//
// A test after which the service has ended by itself fails, and any failed test shows what
// the service wrote to standard error: a crash or a sanitizer's report (which ends the
// process) is named there, where the test itself only sees a connection without a reply.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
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
    void TearDown() override {
        if (!service_) return;
        if (!service_->running()) {
            ADD_FAILURE() << "the service ended during the test; its standard error:\n" << service_->stderr_text();
        } else if (HasFailure()) {
            std::cerr << "the service's standard error so far:\n" << service_->stderr_text() << "\n";
        }
    }

    static inline std::unique_ptr<PortLock> lock_;
    static inline std::unique_ptr<ServiceProcess> service_;
};

}  // namespace orvane::e2e
