// Pictures of the permission line under the logo, in each of its states, fed by the real host
// bridge over the fake system: Accessibility missing (with "Open Settings", as on macOS),
// Chrome's automation refused, and a system without synthetic key events and without a
// settings page (as on X11 without XTest).
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <functional>
#include <memory>

#include "core/config/permission_notice.h"
#include "core/engine/host_bridge_client.h"
#include "core/ui/logo_header.h"
#include "core/ui/style.h"
#include "hostreach/hostreach_plugin.h"
#include "hostreach/system/fake/fake_host_system.h"
#include "tests/screens/shot_support.h"

namespace {

using deskhand::AutomationPermission;
using deskhand::FakeHostSystem;
using deskhand::PrivacyPane;

bool shoot(const QString& name, const std::function<void(FakeHostSystem&)>& prepare) {
    auto system = std::make_shared<FakeHostSystem>();
    prepare(*system);
    deskhand::HostBridgeClient::channel().setMethodCallDelegate(
        std::make_shared<deskhand::HostreachPlugin>(system));

    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    layout->addWidget(new deskhand::ui::LogoHeader(&page));
    layout->addStretch(1);
    auto* notice = new deskhand::PermissionNotice(deskhand::Scheduler::instance(), &page);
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

    const char* accessibilityPane =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    const char* automationPane =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation";
    bool ok = shoot(QStringLiteral("permission_accessibility"), [&](FakeHostSystem& s) {
        s.setTrusted(false);
        s.setPrivacySettingsUrl(PrivacyPane::Accessibility, accessibilityPane);
    });
    ok = shoot(QStringLiteral("permission_chrome"),
               [&](FakeHostSystem& s) {
                   s.setAutomationPermission(AutomationPermission::Denied);
                   s.setPrivacySettingsUrl(PrivacyPane::Automation, automationPane);
               }) &&
         ok;
    ok = shoot(QStringLiteral("permission_no_settings"),
               [](FakeHostSystem& s) { s.setTrusted(false); }) &&
         ok;
    return ok ? 0 : 1;
}
