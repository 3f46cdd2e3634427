// Pictures of the permission line under the logo, in each of its states, fed by the real host
// bridge over the fake system: Accessibility missing (with "Open Settings", as on macOS),
// Chrome's automation refused, and a system without synthetic key events and without a
// settings page (as on X11 without XTest); and the home screen with the line above its status
// line, on the real connection to an in-process local relay with a keypad of the account.
#include <QApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth.pb.h"
#include "core/account/account_state.h"
#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/engine/fulfillment_engine.h"
#include "core/engine/host_bridge_client.h"
#include "core/messenger/messenger_connection.h"
#include "core/relay/relay_channel.h"
#include "core/screens/home_screen.h"
#include "core/screens/permission_notice.h"
#include "core/ui/logo_header.h"
#include "core/ui/navigator.h"
#include "core/ui/style.h"
#include "hostreach/hostreach_plugin.h"
#include "hostreach/system/fake/fake_host_system.h"
#include "tests/messenger/keypad_peer.h"
#include "tests/screenshots/shot_support.h"
#include "tests/support/local_relay.h"

namespace {

using deskhand::AutomationPermission;
using deskhand::FakeHostSystem;
using deskhand::PrivacyPane;

bool shoot(const QString& name, const std::function<void(FakeHostSystem&)>& prepare,
           const deskhand::PermissionNotice::Environment& environment =
               deskhand::PermissionNotice::processEnvironment) {
    auto system = std::make_shared<FakeHostSystem>();
    prepare(*system);
    deskhand::HostBridgeClient::channel().setMethodCallDelegate(
        std::make_shared<deskhand::HostreachPlugin>(system));

    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    layout->addWidget(new deskhand::ui::LogoHeader(&page));
    layout->addStretch(1);
    auto* notice =
        new deskhand::PermissionNotice(deskhand::Scheduler::instance(), &page, environment);
    layout->addWidget(notice, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    page.resize(480, 220);
    page.show();
    // The notice asks the bridge when shown; let the answer arrive before the picture.
    for (int i = 0; i < 20 && !notice->isShowingProblem(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const bool ok = deskhand::shots::save(page, name, 480, 220);
    deskhand::HostBridgeClient::channel().setMethodCallDelegate(nullptr);
    return ok;
}

constexpr const char* kAccessibilityPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
constexpr const char* kAutomationPane =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";

bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(20000);
    while (!done()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "gave up waiting\n");
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    return true;
}

// The home screen of a signed-in user with a keypad connected, while Accessibility is missing.
bool shootHome() {
    using namespace deskhand;
    constexpr const char* email = "permissions@example.com";
    testing::LocalRelay relay;
    RelayChannel::instance().configure(relay.address());
    relay.addAccount(email, "Sam");
    const auto token = relay.issueToken(email, veltra::auth::CLIENT_TYPE_DESKHAND);
    SessionStore::instance().setBackendForTesting(std::make_unique<MemorySessionBackend>());
    QCoro::waitFor(SessionStore::instance().open());
    QCoro::waitFor(SessionStore::instance().saveToken(token));

    auto system = std::make_shared<FakeHostSystem>();
    system->setTrusted(false);
    system->setPrivacySettingsUrl(PrivacyPane::Accessibility, kAccessibilityPane);
    HostBridgeClient::channel().setMethodCallDelegate(std::make_shared<HostreachPlugin>(system));

    bool ok = true;
    {
        AccountState account;
        MessengerConnection connection;
        auto engine = FulfillmentEngine::create(connection);
        QStackedWidget window;
        ui::Navigator navigator(window);
        auto* home = new HomeScreen(account, connection, navigator, "https://talvo.app/docs");
        navigator.setRoot(home);
        window.resize(480, 640);
        window.show();
        auto keypad = std::make_unique<testing::KeypadPeer>(
            relay.address(), relay.issueToken(email, veltra::auth::CLIENT_TYPE_KEYPAD),
            "Sams-iPhone");
        auto* notice = home->findChild<PermissionNotice*>(QStringLiteral("PermissionNotice"));
        ok = notice != nullptr && waitFor([&] {
                 return home->statusForm() == HomeScreen::StatusForm::Keypad &&
                        notice->isShowingProblem();
             });
        ok = ok && shots::save(window, QStringLiteral("home_permission"));
        keypad.reset();
        engine->dispose();
        connection.dispose();
        delete home;
    }
    HostBridgeClient::channel().setMethodCallDelegate(nullptr);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    deskhand::ui::applyApplicationLook(app);
    deskhand::shots::setOutputFolder(argc > 1 ? QString::fromLocal8Bit(argv[1])
                                              : QStringLiteral("."));
    // Preferences in a scratch folder: the one-time prompt flag is not left behind.
    QTemporaryDir preferences;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, preferences.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, preferences.path());

    bool ok = shoot(QStringLiteral("permission_accessibility"), [&](FakeHostSystem& s) {
        s.setTrusted(false);
        s.setPrivacySettingsUrl(PrivacyPane::Accessibility, kAccessibilityPane);
    });
    ok = shoot(QStringLiteral("permission_chrome"),
               [&](FakeHostSystem& s) {
                   s.setAutomationPermission(AutomationPermission::Denied);
                   s.setPrivacySettingsUrl(PrivacyPane::Automation, kAutomationPane);
               }) &&
         ok;
    ok = shoot(QStringLiteral("permission_no_settings"),
               [](FakeHostSystem& s) { s.setTrusted(false); }) &&
         ok;
    // A Wayland session: what the X11 backend reaches, with a permission missing and without.
    const auto wayland = [](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "WAYLAND_DISPLAY")
            return "wayland-0";
        return std::nullopt;
    };
    ok = shoot(
             QStringLiteral("permission_wayland"), [](FakeHostSystem& s) { s.setTrusted(true); },
             wayland) &&
         ok;
    ok = shootHome() && ok;
    return ok ? 0 : 1;
}
