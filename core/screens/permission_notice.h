#pragma once

#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/engine/host_bridge_client.h"
#include "core/platform/lifetime.h"
#include "core/platform/scheduler.h"
#include "core/platform/task.h"

class QLabel;
class QPushButton;

namespace deskhand {

// One line that says which permission the host bridge is missing, in plain words, with "Open
// Settings" where the system has a settings page for it (macOS's Privacy panes). It asks the
// bridge ("getPermissions") whenever it is shown and every few seconds while something is
// missing, and takes no room while nothing is. Placed in a screen (its parent), it follows that
// screen's showing and hiding and is itself hidden while nothing is missing; on its own it
// follows its own.
//
// The first check ever made (remembered in the preferences store) also asks the system to
// prompt for the Accessibility permission, so a new user meets the system's own dialog once.
//
// In a Wayland session it also says, on a line of its own, what the X11 backend cannot do
// there: it reaches only the apps running under XWayland, and only an X window can be the front
// app. That line stays while the notice is placed, whatever the permissions.
class PermissionNotice : public QWidget {
public:
    static constexpr std::chrono::seconds kRecheckPeriod{3};
    // Preferences key: the system has been asked for its Accessibility prompt.
    static constexpr const char* kPromptedKey = "accessibility_prompt_requested";
    static constexpr const char* kWaylandText =
        "On Wayland, keys reach only apps running under XWayland, and only they count as the "
        "app in front.";

    // The session's environment, by variable name (none when unset); tests give their own.
    using Environment = std::function<std::optional<std::string>(const char* name)>;
    static std::optional<std::string> processEnvironment(const char* name);
    // A Wayland session: WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland".
    static bool isWaylandSession(const Environment& environment);

    explicit PermissionNotice(Scheduler& scheduler = Scheduler::instance(),
                              QWidget* parent = nullptr,
                              const Environment& environment = processEnvironment);
    ~PermissionNotice() override;

    // Asks the bridge now (a check already under way is not doubled).
    void check();

    // What is shown: empty while nothing is known to be missing.
    QString text() const;
    bool isShowingProblem() const;
    // The Wayland line, when the session is one (empty otherwise).
    QString sessionText() const;
    // The permissions of the latest answer.
    const HostPermissions& permissions() const { return m_permissions; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Task<> runCheck();
    void apply(const HostPermissions& permissions);
    void scheduleRecheck();
    void openSettings();
    // The widget whose showing starts a check: the screen it is placed in, or itself.
    QWidget* watchedWidget();
    void onShown();
    void onHidden();
    void updateVisibility();

    Scheduler& m_scheduler;
    HostBridgeClient m_bridge;
    HostPermissions m_permissions;
    std::optional<std::string> m_settingsUrl;
    bool m_checking = false;
    ScopedTimer m_recheck;
    Lifetime m_lifetime;

    QWidget* m_row;
    QLabel* m_icon;
    QLabel* m_text;
    QPushButton* m_openSettings;
    QLabel* m_session;
};

}  // namespace deskhand
