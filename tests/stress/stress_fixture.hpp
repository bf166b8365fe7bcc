// The real service, started once per suite with this process's raised descriptor limit.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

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
        // The probe connection that found the port open is still being closed in the service
        // for a moment; baselines taken before that would count it.
        std::size_t last = 0;
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::size_t now = figures_of(service_->pid()).descriptors;
            if (now == last) break;
            last = now;
        }
    }
    static void TearDownTestSuite() {
        service_.reset();
        lock_.reset();
    }
    // As the e2e fixture does: a failure shows what the service wrote to standard error (a
    // sanitizer's report ends the service, which the test only sees as connections unanswered).
    void TearDown() override {
        if (service_ && HasFailure()) std::cerr << "the service's standard error:\n" << service_->stderr_text() << "\n";
    }

    static inline std::unique_ptr<e2e::PortLock> lock_;
    static inline std::unique_ptr<e2e::ServiceProcess> service_;
};

}  // namespace orvane::stress
