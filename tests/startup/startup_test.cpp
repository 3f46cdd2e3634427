// The start-up routine: its steps in order, each awaited, and no connection to the Relay
// service before the first call.
#include "core/startup/startup.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <coroutine>

#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/platform/logs.h"
#include "core/platform/updater.h"
#include "core/relay/relay_channel.h"
#include "core/relay/service_clients.h"
#include "tests/support/event_loop.h"

namespace deskhand {
namespace {

using testing::drainEvents;
using testing::runTask;
using testing::waitUntil;

// Records the three calls and what was ready when each came; can hold the check.
class RecordingUpdater : public Updater {
public:
    std::vector<std::string> calls;
    bool holdCheck = false;
    // Filled while checkForUpdates is suspended. Nothing resumes it but the test, so coreMain
    // stays suspended until then too.
    std::coroutine_handle<> held;

    Task<> setFeedURL(std::string url) override {
        // The feed is the first of the three steps, so its entry also records whether the store
        // and the channel were ready before the updater was touched.
        calls.push_back("feed " + url + state());
        co_return;
    }
    Task<> checkForUpdates(bool inBackground) override {
        calls.push_back(std::string("check ") + (inBackground ? "background" : "foreground"));
        // The call is recorded before the suspension, so a held check already shows as the second
        // entry.
        if (holdCheck)
            co_await Hold{this};
    }
    Task<> setScheduledCheckInterval(int seconds) override {
        calls.push_back("interval " + std::to_string(seconds));
        co_return;
    }

private:
    // Suspends on each co_await, as await_ready is false, and leaves the handle in held. The
    // pointer must stay valid until the suspension has happened.
    struct Hold {
        RecordingUpdater* self;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { self->held = h; }
        void await_resume() const noexcept {}
    };
    static std::string state() {
        return std::string(SessionStore::instance().isOpen() ? " [store open]"
                                                             : " [store closed]") +
               (RelayChannel::instance().isConfigured() ? " [channel set]" : " [no channel]");
    }
};

// What had been prepared when a plugin half was installed.
std::string preparedState() {
    // Reads the store at the moment of the call, so an install function has to call this itself
    // while it runs.
    return std::string(SessionStore::instance().isOpen() ? "[store open]" : "[store closed]");
}

// Gives each test an in-memory store with one token, an unconfigured channel and a recording
// updater. Store and channel are process-wide, so what one test sets would otherwise reach the
// next.
struct StartupFixture : ::testing::Test {
    RecordingUpdater updater;
    // Borrowed: the session store takes ownership in SetUp. Use it only while that backend is
    // still the one in place.
    MemorySessionBackend* backend = nullptr;
    std::vector<std::string> rootSaw;
    consolelog::Capture console;

    void SetUp() override {
        RelayChannel::instance().resetForTesting();
        auto b = std::make_unique<MemorySessionBackend>(
            std::map<std::string, std::string>{{"session_token", "stored-token"}});
        // Taken before the move, which leaves b null.
        backend = b.get();
        SessionStore::instance().setBackendForTesting(std::move(b));
    }
    void TearDown() override { RelayChannel::instance().resetForTesting(); }

    // Builds the hooks for one coreMain run. They point to updater and capture this, so the
    // fixture must outlive the run. The default host is a port where no service is expected, which
    // does no harm as long as start-up doesn't connect.
    StartupHooks hooks(const std::string& host = "127.0.0.1:1") {
        StartupHooks h;
        Settings settings;
        settings.relayHost = host;
        settings.updateFeedUrl = "https://updates.example/appcast.xml";
        h.settings = settings;
        h.updater = &updater;
        h.showRoot = [this] {
            // The root reads the token at once, without waiting.
            const auto token = SessionStore::instance().readToken();
            // The number of updater calls at this moment shows the order: calls=3 means that feed,
            // check and interval all came before the root.
            rootSaw.push_back("root token=" + token.value_or("<none>") +
                              " calls=" + std::to_string(updater.calls.size()));
        };
        return h;
    }
};

TEST_F(StartupFixture, StepsRunInOrderAndTheRootComesLast) {
    std::vector<std::string> installed;
    auto h = hooks();
    // The second entry notes what it finds. A closed store and calls=0 here, against an open store
    // in the feed entry below, place the opening of the store between the plugins and the updater.
    h.registerPlugins = {{"shared_preferences", [&] { installed.push_back("preferences"); }},
                         {"url_launcher", [&] {
                              installed.push_back("url launcher " + preparedState() +
                                                  " calls=" + std::to_string(updater.calls.size()));
                          }}};
    EXPECT_EQ(runTask(coreMain(h)), 0);
    EXPECT_EQ(installed,
              (std::vector<std::string>{"preferences", "url launcher [store closed] calls=0"}));
    EXPECT_EQ(updater.calls,
              (std::vector<std::string>{
                  "feed https://updates.example/appcast.xml [store open] [channel set]",
                  "check foreground", "interval 3600"}));
    EXPECT_EQ(rootSaw, (std::vector<std::string>{"root token=stored-token calls=3"}));
    EXPECT_EQ(RelayChannel::instance().target(), "127.0.0.1:1");
    EXPECT_EQ(RelayChannel::instance().channelsCreated(), 1);
}

TEST_F(StartupFixture, ASlowUpdateCheckDelaysTheRoot) {
    updater.holdCheck = true;
    // The task is kept rather than passed to runTask at once, which would wait for a check that is
    // still held.
    auto main = coreMain(hooks());
    ASSERT_TRUE(waitUntil([&] { return static_cast<bool>(updater.held); }));
    // Gives start-up the chance to run past the held check, so the two checks below mean
    // something.
    drainEvents();
    EXPECT_TRUE(rootSaw.empty());
    EXPECT_EQ(updater.calls.size(), 2u) << "the interval waits for the check";
    // Copied and cleared before the resume, because the coroutine can finish during resume() and
    // held would then name a frame that is gone.
    auto h = updater.held;
    updater.held = {};
    h.resume();
    EXPECT_EQ(runTask(std::move(main)), 0);
    EXPECT_EQ(rootSaw.size(), 1u);
    EXPECT_EQ(updater.calls.back(), "interval 3600");
}

TEST_F(StartupFixture, EachPluginFailureIsPrintedAndStartupGoesOn) {
    const struct {
        const char* name;
        bool preferencesFails;
        bool launcherFails;
        std::vector<std::string> lines;
        std::vector<std::string> installed;
    } cases[] = {
        {"preferences fails",
         true,
         false,
         {"Failed to register plugin shared_preferences: preferences plugin missing"},
         {"url_launcher"}},
        {"launcher fails",
         false,
         true,
         {"Failed to register plugin url_launcher: launcher plugin missing"},
         {"shared_preferences"}},
        {"both fail",
         true,
         true,
         {"Failed to register plugin shared_preferences: preferences plugin missing",
          "Failed to register plugin url_launcher: launcher plugin missing"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is a full start-up within one fixture, so the channel, the printed lines and
        // the root's log are cleared by hand. The updater's calls pile up over the cases, which is
        // harmless as only the number of root entries is compared.
        RelayChannel::instance().resetForTesting();
        console.clear();
        rootSaw.clear();
        std::vector<std::string> installed;
        auto h = hooks();
        h.registerPlugins = {{"shared_preferences",
                              [&] {
                                  // Throws before the push, so a failed plugin is missing from
                                  // installed while the other still gets its turn.
                                  if (c.preferencesFails)
                                      throw std::runtime_error("preferences plugin missing");
                                  installed.push_back("shared_preferences");
                              }},
                             {"url_launcher", [&] {
                                  if (c.launcherFails)
                                      throw std::runtime_error("launcher plugin missing");
                                  installed.push_back("url_launcher");
                              }}};
        EXPECT_EQ(runTask(coreMain(h)), 0);
        EXPECT_EQ(installed, c.installed);
        // The count rules out further failure lines, 2 when both fail and 1 otherwise; the loop
        // below checks the wording.
        EXPECT_EQ(console.countStartingWith("Failed to register plugin "),
                  static_cast<int>(c.lines.size()));
        for (const auto& line : c.lines)
            EXPECT_TRUE(console.contains(line)) << line;
        EXPECT_EQ(rootSaw.size(), 1u);
    }
}

TEST_F(StartupFixture, AStoreThatCannotOpenEndsStartupBeforeTheRoot) {
    // Makes the opening of the store fail. That step comes before the channel is set and the
    // updater is called, so neither may show a trace afterwards.
    backend->failLoads(true);
    EXPECT_NE(runTask(coreMain(hooks())), 0);
    EXPECT_TRUE(rootSaw.empty());
    EXPECT_TRUE(updater.calls.empty());
    EXPECT_FALSE(RelayChannel::instance().isConfigured());
    EXPECT_EQ(console.countStartingWith("Start-up failed: "), 1);
}

TEST_F(StartupFixture, ADamagedPreferencesFileIsNamedAndStartupGoesOn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    KeychainSessionBackend::Options options;
    // A random service name keeps this run apart from real keychain entries and from other runs.
    options.service = "deskhand-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    options.settingsFile = dir.filePath("Deskhand.conf");
    {
        QFile file(options.settingsFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The section header lacks its closing bracket, so the file can't be parsed as settings.
        file.write("[General\nuser_email=user@example.com\n");
    }
    SessionStore::instance().setBackendForTesting(
        std::make_unique<KeychainSessionBackend>(options));

    EXPECT_EQ(runTask(coreMain(hooks())), 0);

    EXPECT_EQ(rootSaw.size(), 1u);
    EXPECT_EQ(console.countStartingWith("Start-up failed"), 0);
    int naming = 0;
    // Adds 1 for each printed line that contains the file's path. Expecting 1 in the end means the
    // damage is reported, and reported once.
    for (const auto& line : console.lines())
        naming += line.find(options.settingsFile.toStdString()) != std::string::npos;
    EXPECT_EQ(naming, 1);
}

TEST_F(StartupFixture, WithTheRelayUnreachableStartupCompletesWithoutConnecting) {
    EXPECT_EQ(runTask(coreMain(hooks("127.0.0.1:1"))), 0);
    drainEvents();
    EXPECT_EQ(rootSaw.size(), 1u);
    auto channel = RelayChannel::instance().channel();
    // The channel object exists although nobody answers at its address: creating a gRPC channel
    // doesn't connect it.
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->GetState(false), GRPC_CHANNEL_IDLE) << "no connection was attempted";

    // The first call is the first connection attempt; its failure reaches the caller.
    AuthServiceClient client;
    const auto result = runTask(client.AuthedHuman(veltra::auth::AuthedHumanRequest()));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, rpccode::kUnavailable);
    // An unreachable service says nothing about the session, so the token has to survive the
    // failed call.
    EXPECT_EQ(SessionStore::instance().readToken(), std::optional<std::string>("stored-token"));
}

}  // namespace
}  // namespace deskhand
