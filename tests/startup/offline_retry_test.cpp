// The offline page's retries: 2 s, doubling after each failed attempt, at most 60 s; at once
// when the network comes back, the computer wakes or the user asks; never two attempts at the
// same time.
#include "core/startup/offline_retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "core/platform/scheduler.h"
#include "core/platform/system_events.h"
#include "tests/support/event_loop.h"

namespace deskhand {
namespace {

using namespace std::chrono_literals;
using testing::drainEvents;

class OfflineRetryTest : public ::testing::Test {
protected:
    ManualScheduler m_clock;
    SystemEvents m_events;
    int m_attempts = 0;
    OfflineRetry m_retry{m_clock, [this] { ++m_attempts; }, &m_events};
};

TEST_F(OfflineRetryTest, WaitsTwoSecondsThenDoublesAfterEachFailedAttemptUpToAMinute) {
    m_retry.start();
    std::vector<std::chrono::milliseconds> delays;
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(m_clock.pendingCount(), 1u);
        const auto delay = m_clock.pendingDelays().front();
        delays.push_back(delay);
        // Never sooner than its delay.
        m_clock.advance(delay - 1ms);
        EXPECT_EQ(m_attempts, i);
        m_clock.advance(1ms);
        EXPECT_EQ(m_attempts, i + 1);
        EXPECT_EQ(m_clock.pendingCount(), 0u) << "no second attempt while one is under way";
        m_retry.attemptFailed();
    }
    EXPECT_EQ(delays,
              (std::vector<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
}

TEST_F(OfflineRetryTest, TheNetworkComingBackAWakeOrTheUserAttemptsAtOnce) {
    m_retry.start();
    m_events.publish(SystemEvent::NetworkReachable);
    EXPECT_EQ(m_attempts, 0) << "not from inside the publisher's step";
    drainEvents();
    EXPECT_EQ(m_attempts, 1);
    EXPECT_EQ(m_clock.pendingCount(), 0u) << "the timed attempt gave way";

    // A second report while that attempt runs does not start another.
    m_events.publish(SystemEvent::Woke);
    drainEvents();
    EXPECT_EQ(m_attempts, 1);

    m_retry.attemptFailed();
    EXPECT_EQ(m_retry.nextDelay(), 4s);
    m_events.publish(SystemEvent::Woke);
    drainEvents();
    EXPECT_EQ(m_attempts, 2);

    m_retry.attemptFailed();
    m_retry.attemptNow();
    drainEvents();
    EXPECT_EQ(m_attempts, 3);
}

TEST_F(OfflineRetryTest, StoppedItAttemptsNothing) {
    m_retry.start();
    m_retry.stop();
    m_clock.advance(10min);
    m_events.publish(SystemEvent::NetworkReachable);
    m_retry.attemptNow();
    drainEvents();
    EXPECT_EQ(m_attempts, 0);
    EXPECT_FALSE(m_retry.isRunning());

    m_retry.start();
    EXPECT_EQ(m_retry.nextDelay(), 2s) << "a new offline period starts over";
    m_clock.advance(2s);
    EXPECT_EQ(m_attempts, 1);
}

}  // namespace
}  // namespace deskhand
