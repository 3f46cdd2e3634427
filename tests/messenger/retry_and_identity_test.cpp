// Two properties of the connection checked against what is outside it: "Retry" after giving up
// grants three fresh reconnections even while the relay still fails, and the stream names this
// machine by the host name the operating system reports.
#include <unistd.h>

#include <climits>

#include "tests/messenger/messenger_fixture.h"

namespace deskhand::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMaxLine = "Max reconnection attempts reached. Manual reconnection required.";

TEST_F(MessengerTest, RetryAfterGivingUpGrantsThreeMoreReconnections) {
    relay().failAlways(kStreamMethod, 14, "down");
    connection().connect();
    for (auto delay : {2s, 4s, 6s}) {
        ASSERT_TRUE(waitUntil([&] { return m_clock.pendingCount() == 1; }));
        m_clock.advance(delay);
    }
    ASSERT_TRUE(waitUntil([&] { return m_log.contains(kMaxLine); }));
    ASSERT_EQ(connection().attemptCount(), 3);
    m_log.clear();

    connection().retry();

    // The failure of the retried stream is the first of a new round, not a fourth.
    ASSERT_TRUE(waitUntil([&] { return m_log.contains("Attempting reconnection 1/3 in 2s"); }));
    EXPECT_FALSE(m_log.contains(kMaxLine));
    EXPECT_EQ(connection().attemptCount(), 1);
    EXPECT_EQ(pendingTimers(), (std::vector<Scheduler::Duration>{2000ms}));
}

TEST_F(MessengerTest, TheStreamCarriesTheHostNameTheSystemReports) {
    char name[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    ASSERT_NE(name[0], '\0');

    connectAndWait();

    const auto metadata = relay().lastMetadata(kStreamMethod);
    ASSERT_TRUE(metadata.has_value());
    ASSERT_EQ(metadata->count("hostname"), 1u);
    EXPECT_EQ(metadata->find("hostname")->second, std::string(name));
}

}  // namespace
}  // namespace deskhand::testing
