#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/app_entry.h"
#include "core/platform/observable.h"
#include "core/startup/login_item.h"
#include "core/startup/notifier.h"
#include "core/startup/tray_status.h"

class QAction;
class QMainWindow;
class QMenu;
class QSystemTrayIcon;

namespace deskhand {

class AppRoot;
class Scheduler;
class SignedInBranch;

// Deskhand in the background: the tray (menu bar) icon and its menu, what closing the window
// does, the login item, the pause of keypad commands and the desktop notifications.
//
// The icon and its tooltip follow the state (signed out, connecting, connected to a keypad,
// the Relay service out of reach, paused). Closing the window quits when there is no tray;
// with one, the first close while signed in asks whether to keep running, and the answer is
// kept (keep_running_on_close) and can be changed from the menu.
class BackgroundShell : public QObject, public AppShell {
public:
    enum class CloseChoice { KeepRunning, Quit, Cancel };

    struct Options {
        std::optional<bool> keepRunningOnClose;
        bool notifications = true;
        // Seams for the tests; each has the program's own behaviour when unset.
        std::optional<bool> trayAvailable;           // QSystemTrayIcon::isSystemTrayAvailable()
        std::function<CloseChoice()> askOnClose;     // the question dialog
        std::function<void(bool)> storeKeepRunning;  // Settings::storeKeepRunningOnClose
        std::unique_ptr<LoginItem> loginItem;        // makeLoginItem()
        Notifier::Show showNotification;             // the tray icon's message
    };

    // Menu entries, by their text.
    static constexpr const char* kOpen = "Open Deskhand";
    static constexpr const char* kEdit = "Edit configuration…";
    static constexpr const char* kPause = "Pause keypad commands";
    static constexpr const char* kKeepRunning = "Keep running when the window is closed";
    static constexpr const char* kStartAtLogin = "Start at login";
    static constexpr const char* kSignOut = "Sign out";
    static constexpr const char* kQuit = "Quit Deskhand";

    BackgroundShell(QMainWindow& window, AppRoot& root, Scheduler& scheduler, Options options);
    ~BackgroundShell() override;

    Close closeRequested() override;
    bool confirmQuit() override;

    // Installed on the application: sees its Quit before Qt closes the windows for it.
    bool eventFilter(QObject* watched, QEvent* event) override;

    bool hasTray() const { return m_tray != nullptr; }
    QSystemTrayIcon* tray() const { return m_tray; }
    QMenu* menu() const { return m_menu.get(); }
    QAction* action(const char* text) const;
    const TrayStatus& status() const { return m_status; }
    std::optional<bool> keepRunningOnClose() const { return m_keepRunning; }

    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    // The window in front; the editor page opened; quitting (after confirmQuit).
    void openWindow();
    void openEditor();
    void quit();

private:
    void buildMenu();
    void refresh();
    void bindBranch(SignedInBranch* branch);
    void unbindBranch();
    void linkChanged();
    void activityChanged();
    void setStartAtLogin(bool on);
    CloseChoice ask();

    QMainWindow& m_window;
    QPointer<AppRoot> m_root;
    Options m_options;
    Observable::ListenerId m_accountListener = 0;

    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_tray = nullptr;
    QAction* m_statusLine = nullptr;
    QAction* m_quitShortcut = nullptr;
    TrayStatus m_status;
    std::optional<bool> m_keepRunning;
    bool m_paused = false;
    // A quit is under way (the windows close for it: no question), and already confirmed.
    bool m_quitting = false;
    bool m_quitConfirmed = false;

    QPointer<SignedInBranch> m_branch;
    Observable::ListenerId m_linkListener = 0;
    Observable::ListenerId m_activityListener = 0;
    std::optional<std::string> m_lastKeypad;

    Notifier m_notifier;
};

}  // namespace deskhand
