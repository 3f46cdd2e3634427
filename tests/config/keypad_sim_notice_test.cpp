// End to end with the keypad simulator as its own process: after a push from this machine,
// keypad-sim, signed in to the same account, prints the configuration notice.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <nlohmann/json.hpp>

#include "core/config/keypad_config_service.h"
#include "tests/messenger/messenger_fixture.h"

namespace deskhand::testing {
namespace {

// Starts keypad-sim as a child process against the fixture's local relay, waits until the
// connection reports it as the keypad, then saves a configuration and looks for the notice in the
// child's output. That output collects in m_out, and events() parses the whole of it afresh on
// each call, so it can be polled and read again later. TearDown ends the child before the base
// fixture closes down.
class KeypadSimNoticeTest : public MessengerTest {
protected:
    void TearDown() override {
        if (sim.state() != QProcess::NotRunning) {
            // Gives the child end of file on its standard input and 20 s to exit by itself before
            // it is killed.
            sim.closeWriteChannel();
            if (!sim.waitForFinished(20000))
                sim.kill();
            sim.waitForFinished(5000);
        }
        MessengerTest::TearDown();
    }

    // The JSON events keypad-sim has printed so far.
    std::vector<nlohmann::json> events() {
        // Output arrives in pieces of any size, so it is appended; an unfinished last line stays
        // in m_out until its newline comes with a later call.
        m_out += sim.readAllStandardOutput().toStdString();
        std::vector<nlohmann::json> out;
        std::size_t start = 0;
        for (std::size_t end; (end = m_out.find('\n', start)) != std::string::npos;
             start = end + 1) {
            // With exceptions off, a line that is not JSON comes back discarded and is skipped
            // instead of ending the test.
            auto event = nlohmann::json::parse(m_out.substr(start, end - start), nullptr, false);
            if (!event.is_discarded())
                out.push_back(std::move(event));
        }
        return out;
    }

    QProcess sim;
    std::string m_out;
};

TEST_F(KeypadSimNoticeTest, KeypadSimReceivesTheNoticeAfterAPush) {
    connectAndWait();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GRPC_DNS_RESOLVER", "native");  // c-ares leaves allocations LSan would report
    sim.setProcessEnvironment(env);
    sim.start(KEYPAD_SIM_EXE,
              {"--relay", QString::fromStdString(relay().address()), "--ca",
               QString::fromStdString(relay().caPath()), "--mailbox",
               QString::fromStdString(relay().dataDir()), "--email",
               QString::fromStdString(m_email), "--hostname", "keypad-sim", "--timeout", "20"});
    ASSERT_TRUE(sim.waitForStarted(20000));
    // Pushed too early, the configuration would be stored with no keypad to tell.
    ASSERT_TRUE(waitUntil([&] { return connection().keypadHostname() == "keypad-sim"; }))
        << sim.readAllStandardError().toStdString();

    KeypadConfigService service(connection());
    const auto outcome = runTask(service.save("pages: []\n"));
    EXPECT_EQ(outcome.status, KeypadConfigService::SaveStatus::Pushed);

    const nlohmann::json notice = {{"type", "keypad_configuration_updated"}};
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& e : events()) {
            if (e.value("event", "") == "message" && e.value("payload", nlohmann::json()) == notice)
                return true;
        }
        return false;
    })) << m_out;
    for (const auto& e : events()) {
        if (e.value("event", "") == "message") {
            EXPECT_EQ(e.value("from", ""), MessengerConnection::machineHostName());
        }
    }
}

}  // namespace
}  // namespace deskhand::testing
