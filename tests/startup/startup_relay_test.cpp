// Start-up with the local Relay service running: the routine completes without a single call
// reaching the service, and the first call afterwards is the first connection.
#include <gtest/gtest.h>

#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/platform/updater.h"
#include "core/relay/relay_channel.h"
#include "core/relay/service_clients.h"
#include "core/startup/startup.h"
#include "tests/support/event_loop.h"
#include "tests/support/local_relay.h"

namespace deskhand {
namespace {

using namespace deskhand::testing;

// Runs the whole start-up routine with a local relay listening and a valid token stored, checks
// from the service's side and from the channel's side that nothing was sent, then makes one real
// call. This updater finishes each step at once, so nothing but the relay could hold coreMain up.
class QuietUpdater : public Updater {
public:
    Task<> setFeedURL(std::string) override { co_return; }
    Task<> checkForUpdates(bool) override { co_return; }
    Task<> setScheduledCheckInterval(int) override { co_return; }
};

TEST(StartupWithRelay, MakesNoCallUntilTheRootCallsTheService) {
    LocalRelay relay;
    const std::string token =
        relay.issueToken("me@example.com", veltra::auth::CLIENT_TYPE_DESKHAND);
    // The relay issued this token itself, so it accepts the AuthedHuman call at the end.
    SessionStore::instance().setBackendForTesting(std::make_unique<MemorySessionBackend>(
        std::map<std::string, std::string>{{"session_token", token}}));
    // The channel belongs to a process-wide instance; without this reset channelsCreated() could
    // include channels of earlier tests.
    RelayChannel::instance().resetForTesting();

    QuietUpdater updater;
    bool rootShown = false;
    StartupHooks hooks;
    Settings settings;
    settings.relayHost = relay.address();
    hooks.settings = settings;
    hooks.updater = &updater;
    hooks.showRoot = [&] { rootShown = true; };
    EXPECT_EQ(runTask(coreMain(hooks)), 0);
    EXPECT_TRUE(rootShown);
    // Lets queued work run, so that a call posted but not yet sent when coreMain returned would
    // show up in the checks below.
    drainEvents();

    const char* methods[] = {
        "/veltra.auth.AuthService/Register",       "/veltra.auth.AuthService/SignIn",
        "/veltra.auth.AuthService/SignInVerify",   "/veltra.auth.AuthService/SignOut",
        "/veltra.auth.AuthService/AuthedHuman",    "/veltra.keypad.KeypadService/GetConfig",
        "/veltra.keypad.KeypadService/SaveConfig", "/veltra.messenger.MessengerService/Stream"};
    for (const char* method : methods)
        EXPECT_FALSE(relay.lastMetadata(method).has_value()) << method;
    EXPECT_EQ(relay.openStreamCount(), 0);
    auto channel = RelayChannel::instance().channel();
    // False reads the state without side effects; true would ask an idle channel to connect and
    // spoil the check.
    EXPECT_EQ(channel->GetState(false), GRPC_CHANNEL_IDLE);

    // What the root does first: restore the session with the stored token.
    AuthServiceClient auth;
    const auto result = runTask(auth.AuthedHuman(veltra::auth::AuthedHumanRequest()));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().authed_human().email(), "me@example.com");
    // The same channel object was idle above, so the call in between made the connection.
    EXPECT_EQ(channel->GetState(false), GRPC_CHANNEL_READY);
    EXPECT_EQ(RelayChannel::instance().channelsCreated(), 1) << "one channel for the process";
    RelayChannel::instance().resetForTesting();
}

}  // namespace
}  // namespace deskhand
