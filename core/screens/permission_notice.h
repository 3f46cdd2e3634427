#pragma once

#include <QWidget>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/engine/host_bridge_client.h"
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
class PermissionNotice : public QWidget {
public:
    static constexpr std::chrono::seconds kRecheckPeriod{3};
    // Preferences key: the system has been asked for its Accessibility prompt.
    static constexpr const char* kPromptedKey = "accessibility_prompt_requested";

    explicit PermissionNotice(Scheduler& scheduler = Scheduler::instance(),
                              QWidget* parent = nullptr);
    ~PermissionNotice() override;

    // Asks the bridge now (a check already under way is not doubled).
    void check();

    // What is shown: empty while nothing is known to be missing.
    QString text() const;
    bool isShowingProblem() const;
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

    Scheduler& m_scheduler;
    HostBridgeClient m_bridge;
    HostPermissions m_permissions;
    std::optional<std::string> m_settingsUrl;
    bool m_checking = false;
    ScopedTimer m_recheck;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);

    QWidget* m_row;
    QLabel* m_icon;
    QLabel* m_text;
    QPushButton* m_openSettings;
};

}  // namespace deskhand
