// MessengerConnection when the stream cannot even be started: the program's channel has no
// Relay host yet. This program never configures the channel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/messenger/messenger_connection.h"
#include "core/platform/logs.h"
#include "core/platform/scheduler.h"
#include "core/relay/relay_channel.h"
#include "tests/support/event_loop.h"

namespace deskhand::testing {
namespace {

TEST(MessengerStartFailure, IsReportedAndNotRetriedAutomatically) {
    ASSERT_FALSE(RelayChannel::instance().isConfigured());
    consolelog::Capture log;
    ManualScheduler clock;
    MessengerConnection connection(clock);
    int announcements = 0;
    connection.addListener([&] { ++announcements; });

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        if (round == 1) {
            connection.connect();
        } else {
            connection.retry();
        }
        ASSERT_TRUE(connection.errorMessage().has_value());
        EXPECT_EQ(connection.errorMessage()->rfind("Failed to connect: ", 0), 0u)
            << *connection.errorMessage();
        EXPECT_GT(connection.errorMessage()->size(), std::string("Failed to connect: ").size());
        EXPECT_FALSE(connection.isConnected());
        EXPECT_EQ(announcements, round);
        EXPECT_EQ(clock.pendingCount(), 0u) << "no reconnection for a start failure";
        EXPECT_FALSE(log.contains("gRPC stream initiated."));
        EXPECT_EQ(log.countStartingWith("Attempting reconnection "), 0);
    }
    connection.dispose();
    drainEvents();
    EXPECT_EQ(announcements, 2);
}

}  // namespace
}  // namespace deskhand::testing
