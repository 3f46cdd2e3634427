// Pictures of the gate's own pages, each from the real gate in its real state against the
// local Relay service: pending (the relay is slow to answer), failed (the initialisation
// fails) and offline (a stored session while the relay is down).
#include <QApplication>
#include <QStackedWidget>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "auth.pb.h"
#include "core/account/account_state.h"
#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/platform/scheduler.h"
#include "core/relay/relay_channel.h"
#include "core/startup/app_root.h"
#include "core/startup/startup_gate.h"
#include "core/ui/navigator.h"
#include "tests/screenshots/shot_support.h"
#include "tests/support/event_loop.h"
#include "tests/support/local_relay.h"

namespace {

using deskhand::StartupGate;
using namespace std::chrono_literals;

// One gate with its own account state in a window of the program's size.
struct GateWindow {
    explicit GateWindow(StartupGate::Options options = {}) : navigator(stack) {
        stack.setWindowTitle(QStringLiteral("Deskhand"));
        gate = new StartupGate(account, navigator, std::move(options),
                               deskhand::Scheduler::instance());
        navigator.setRoot(gate);
    }
    deskhand::AccountState account;
    QStackedWidget stack;
    deskhand::ui::Navigator navigator;
    StartupGate* gate;
};

bool shoot(GateWindow& window, StartupGate::Page page, const char* name) {
    window.stack.resize(480, 640);
    window.stack.show();
    if (!deskhand::testing::waitUntil([&] { return window.gate->page() == page; }, 20s)) {
        std::fprintf(stderr, "%s: the gate never showed that page\n", name);
        return false;
    }
    deskhand::testing::drainEvents();
    return deskhand::shots::save(window.stack, QString::fromUtf8(name));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    deskhand::AppRoot::applyApplicationElement(app);
    deskhand::shots::setOutputFolder(argc > 1 ? QString::fromLocal8Bit(argv[1])
                                              : QStringLiteral("."));
    deskhand::testing::LocalRelay relay;
    deskhand::RelayChannel::instance().configure(relay.address());
    auto& store = deskhand::SessionStore::instance();
    store.setBackendForTesting(std::make_unique<deskhand::MemorySessionBackend>());
    deskhand::testing::runTask(store.open());
    relay.addAccount("shots@example.com", "Shots");
    const std::string token =
        relay.issueToken("shots@example.com", veltra::auth::CLIENT_TYPE_DESKHAND);
    deskhand::testing::runTask(store.saveToken(token));
    bool ok = true;

    {
        // The relay takes its time with the stored session.
        relay.delay("/veltra.auth.AuthService/AuthedHuman", 3s);
        GateWindow window;
        ok = shoot(window, StartupGate::Page::Pending, "gate_pending") && ok;
        relay.clearFaults();
    }
    {
        StartupGate::Options options;
        options.initialise = []() -> deskhand::Task<void> {
            throw std::runtime_error("the preferences could not be read");
            co_return;
        };
        GateWindow window(std::move(options));
        ok = shoot(window, StartupGate::Page::Failed, "gate_failed") && ok;
    }
    {
        // A kept session whose check cannot reach the relay.
        relay.stop();
        GateWindow window;
        ok = shoot(window, StartupGate::Page::Offline, "gate_offline") && ok;
        relay.restart();
    }
    deskhand::testing::drainEvents();
    return ok ? 0 : 1;
}
