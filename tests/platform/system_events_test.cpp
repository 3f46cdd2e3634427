// The system events seam: which reachability reports mean "reachable again", delivery to
// subscribers, and logind's PrepareForSleep(false) as a wake (Linux), sent on a private
// session bus by this test acting as logind.
#include "core/platform/system_events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <vector>

#include "core/platform/system/logind_sleep_source.h"
#include "tests/support/event_loop.h"

namespace deskhand::testing {
namespace {

using R = QNetworkInformation::Reachability;

struct ReachabilityCase {
    const char* name;
    std::vector<R> reports;
    std::vector<bool> expected;  // per report: announced as reachable again
};

class ReachabilityWatchTest : public ::testing::TestWithParam<ReachabilityCase> {};

TEST_P(ReachabilityWatchTest, AnnouncesOnlyTheReturnToOnline) {
    ReachabilityWatch watch;
    std::vector<bool> announced;
    for (R r : GetParam().reports) {
        announced.push_back(watch.update(r));
    }
    EXPECT_EQ(announced, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, ReachabilityWatchTest,
    ::testing::Values(
        ReachabilityCase{"OnlineAtStartIsNoReturn", {R::Online}, {false}},
        ReachabilityCase{
            "BackFromDisconnected", {R::Online, R::Disconnected, R::Online}, {false, false, true}},
        ReachabilityCase{"BackFromLocalOnly", {R::Local, R::Online}, {false, true}},
        ReachabilityCase{
            "BackFromUnknown", {R::Disconnected, R::Unknown, R::Online}, {false, false, true}},
        ReachabilityCase{"StayingOnlineIsNoReturn", {R::Online, R::Online}, {false, false}},
        ReachabilityCase{
            "GoingDownIsNoReturn", {R::Online, R::Site, R::Disconnected}, {false, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemEventsTest, SubscribersHearEveryEventInOrderOnTheEventLoop) {
    SystemEvents events;
    std::vector<SystemEvent> heard;
    auto subscription = events.events().subscribe([&](SystemEvent e) { heard.push_back(e); });
    events.publish(SystemEvent::Woke);
    events.publish(SystemEvent::NetworkReachable);
    EXPECT_TRUE(heard.empty()) << "delivered later, on the event loop";
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (std::vector<SystemEvent>{SystemEvent::Woke, SystemEvent::NetworkReachable}));

    subscription.cancel();
    events.publish(SystemEvent::Woke);
    drainEvents();
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_STREQ(describeSystemEvent(SystemEvent::Woke), "the computer woke from sleep");
    EXPECT_STREQ(describeSystemEvent(SystemEvent::NetworkReachable),
                 "the network is reachable again");
}

#if !defined(__APPLE__)
// Sends Manager.PrepareForSleep(start) as logind does.
void sendPrepareForSleep(QDBusConnection& bus, bool start) {
    auto signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                             QStringLiteral("org.freedesktop.login1.Manager"),
                                             QStringLiteral("PrepareForSleep"));
    signal << start;
    ASSERT_TRUE(bus.send(signal));
}

TEST(LogindSleepSourceTest, ResumeIsAWakeAndGoingToSleepIsNot) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "the test runs inside dbus-run-session";
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.login1")));

    int wakes = 0;
    auto source = createLogindSleepSource([&] { ++wakes; }, bus);
    ASSERT_NE(source, nullptr);

    sendPrepareForSleep(bus, true);
    sendPrepareForSleep(bus, false);
    ASSERT_TRUE(waitUntil([&] { return wakes == 1; }));
    sendPrepareForSleep(bus, false);
    ASSERT_TRUE(waitUntil([&] { return wakes == 2; }));

    // Going to sleep alone is no wake; and once the source is gone nothing is heard.
    sendPrepareForSleep(bus, true);
    source.reset();
    sendPrepareForSleep(bus, false);
    // A marker signal after them: once it arrives, the two before it have been handled.
    bool marker = false;
    auto probe = createLogindSleepSource([&] { marker = true; }, bus);
    sendPrepareForSleep(bus, false);
    ASSERT_TRUE(waitUntil([&] { return marker; }));
    EXPECT_EQ(wakes, 2);
}

TEST(LogindSleepSourceTest, AnotherSenderIsNotLogind) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected());
    int wakes = 0;
    auto source = createLogindSleepSource([&] { ++wakes; }, bus);
    ASSERT_NE(source, nullptr);
    // A second connection that does not own org.freedesktop.login1 sends the same signal.
    QDBusConnection other = QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                          QStringLiteral("deskhand-impostor"));
    ASSERT_TRUE(other.isConnected());
    sendPrepareForSleep(other, false);
    bool marker = false;
    auto probe = createLogindSleepSource([&] { marker = true; }, bus);
    ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.login1")));
    sendPrepareForSleep(bus, false);
    ASSERT_TRUE(waitUntil([&] { return marker; }));
    EXPECT_EQ(wakes, 1) << "only logind's own signal counts";
    QDBusConnection::disconnectFromBus(QStringLiteral("deskhand-impostor"));
}

TEST(LogindSleepSourceTest, NoBusMeansNoSource) {
    QDBusConnection nowhere = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/deskhand-no-bus"), QStringLiteral("nowhere"));
    EXPECT_EQ(createLogindSleepSource([] {}, nowhere), nullptr);
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}
#endif

}  // namespace
}  // namespace deskhand::testing
