// Pictures of Deskhand in the background: the tray icon's menu while connected to a keypad and
// while paused, and the home screen with its recent activity. The real root and shell on the
// real connection to an in-process relay, a keypad of the same account, and a host bridge
// stand-in that presses, types and opens (one application is not running).
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QMainWindow>
#include <QMenu>
#include <cstdio>
#include <functional>
#include <memory>

#include "auth.pb.h"
#include "core/account/account_state.h"
#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/engine/fulfillment_engine.h"
#include "core/engine/host_bridge_client.h"
#include "core/messenger/messenger_connection.h"
#include "core/platform/scheduler.h"
#include "core/platform/url_opener.h"
#include "core/relay/relay_channel.h"
#include "core/startup/app_root.h"
#include "core/startup/background_shell.h"
#include "core/startup/signed_in_branch.h"
#include "core/startup/startup_gate.h"
#include "core/ui/style.h"
#include "tests/messenger/keypad_peer.h"
#include "tests/screenshots/shot_support.h"
#include "tests/support/local_relay.h"
#include "toolkit/method_channel.h"

namespace {

using namespace deskhand;

// Signs an account in against a relay inside the process, builds the real AppRoot and
// BackgroundShell on it, feeds the engine a list of commands and saves pictures along the way. The
// relay address, session store, host delegate, opener and scheduler are process-wide, so they are
// set before the root is built, and the last three are cleared after the window is gone. Failed
// waits and saves collect in ok, which lets later steps run and decides the exit code.
constexpr const char* kEmail = "sam@example.com";

// Runs the event loop until done holds, for at most 20 seconds of real time; the ManualScheduler
// has no part in this limit.
bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(20000);
    while (!done()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "gave up waiting\n");
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    // The extra passes let work queued by the last change, such as repaints, run before a picture
    // is taken. They also run when done holds at once, so a condition that is simply true just
    // drains events.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    return true;
}

// Presses and types; Firefox is running, the other application is not.
class Host : public toolkit::MethodCallDelegate {
public:
    void handleMethodCall(const toolkit::MethodCall& call,
                          toolkit::ResultCallback result) override {
        if (call.method == "simulateKeystroke" || call.method == "typeText") {
            result(toolkit::MethodResult::success(true));
        } else if (call.method == "activateApplication") {
            // A missing bundleId and an application other than Firefox both give a successful
            // result carrying false, not an error: com.example.Notes ends up here.
            const toolkit::Value* id = call.arguments.asMap().find("bundleId");
            result(toolkit::MethodResult::success(id && id->asString() == "org.mozilla.firefox"));
        } else {
            result(toolkit::MethodResult::error("NO_ACTIVE_APP", "No active application"));
        }
    }
};

class AcceptingOpener : public UrlOpener {
public:
    // Agreeing to every link without opening it lets the open_link command run with no browser
    // starting on the machine.
    bool canOpenUrl(const QUrl&) const override { return true; }
    bool openUrl(const QUrl&, UrlOpenMode) override { return true; }
};

// The menu is saved without being popped up, so its size has to come from its own hint.
bool saveMenu(QMenu& menu, const QString& name) {
    const QSize size = menu.sizeHint();
    return shots::save(menu, name, size.width(), size.height());
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    AppRoot::applyApplicationElement(app);
    shots::setOutputFolder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));

    testing::LocalRelay relay;
    RelayChannel::instance().configure(relay.address());
    relay.addAccount(kEmail, "Sam");
    SessionStore::instance().setBackendForTesting(std::make_unique<MemorySessionBackend>());
    // The order matters: the memory backend goes in before the store is opened, and the token is
    // saved before the root starts and looks for a session.
    QCoro::waitFor(SessionStore::instance().open());
    QCoro::waitFor(SessionStore::instance().saveToken(
        relay.issueToken(kEmail, veltra::auth::CLIENT_TYPE_DESKHAND)));
    QCoro::waitFor(SessionStore::instance().saveEmail(kEmail));
    toolkit::Messenger::shared().setMethodCallDelegate("hostreach", std::make_shared<Host>());
    AcceptingOpener opener;
    UrlOpener::setInstance(&opener);

    ManualScheduler clock;
    Scheduler::setInstance(&clock);
    bool ok = true;
    {
        // This inner scope ends before the scheduler and opener are reset below, so the window
        // goes while the objects its contents use still exist.
        QMainWindow window;
        auto* root = new AppRoot(
            AppRoot::Options{"https://talvo.app/legal", "https://talvo.app/deskhand/docs"}, clock);
        window.setCentralWidget(root);
        BackgroundShell::Options options;
        options.trayAvailable = true;
        options.keepRunningOnClose = true;
        options.showNotification = [](const QString&, const QString&) {};
        auto* shell = new BackgroundShell(window, *root, clock, std::move(options));
        window.resize(480, 640);
        window.show();
        ok &= waitFor([&] { return root->gate().page() == StartupGate::Page::SignedIn; });
        SignedInBranch* branch = root->gate().signedInBranch();
        auto keypad = std::make_unique<testing::KeypadPeer>(
            relay.address(), relay.issueToken(kEmail, veltra::auth::CLIENT_TYPE_KEYPAD),
            "Sams-iPhone");
        ok &= waitFor([&] { return branch->connection().keypadHostname().has_value(); });
        ok &= saveMenu(*shell->menu(), QStringLiteral("tray_connected"));

        // What the keypad did, a second apart.
        const char* commands[] = {
            R"({"type":"activate_app","appId":"org.mozilla.firefox"})",
            R"({"type":"keypress","key":"cmd+c"})",
            R"({"type":"type_text","text":"Hello world"})",
            R"({"type":"open_link","url":"https://talvo.app/deskhand/docs?from=keypad"})",
            R"({"type":"activate_app","appId":"com.example.Notes"})",
            R"({"type":"keypress","key":"cmd+v"})",
        };
        // Serves as message id and as the expected length of the activity list: the third command
        // has id "3" and is done only once three entries exist.
        int n = 0;
        for (const char* payload : commands) {
            veltra::messenger::Message message;
            message.set_message_id(std::to_string(++n));
            message.set_from_hostname("Sams-iPhone");
            message.set_payload(payload);
            clock.advance(std::chrono::seconds(1));
            // The message goes straight to the engine, not through the relay; the keypad peer is
            // there for the connected state.
            branch->engine().processClientMessage(message);
            // The newest entry is at the front. Waiting for it to leave Running keeps the commands
            // in order and a half-finished one out of the picture.
            ok &= waitFor([&] {
                return branch->engine().activity().entries().size() == std::size_t(n) &&
                       branch->engine().activity().entries().front().outcome !=
                           ActivityLog::Outcome::Running;
            });
        }
        ok &= shots::save(window, QStringLiteral("home_activity"));

        shell->action(BackgroundShell::kPause)->trigger();
        ok &= saveMenu(*shell->menu(), QStringLiteral("tray_paused"));
        shell->action(BackgroundShell::kPause)->trigger();

        keypad.reset();
        // QMainWindow schedules the old central widget for deletion instead of deleting it at
        // once, so events are run once more while the window and clock are alive.
        window.setCentralWidget(nullptr);
        waitFor([] { return true; });
    }
    // The opener and clock are locals of main known by plain pointers, so these are cleared before
    // both go out of scope.
    UrlOpener::setInstance(nullptr);
    toolkit::Messenger::shared().setMethodCallDelegate("hostreach", nullptr);
    Scheduler::setInstance(nullptr);
    return ok ? 0 : 1;
}
