#include "core/startup/background_shell.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include "core/account/account_state.h"
#include "core/engine/fulfillment_engine.h"
#include "core/messenger/messenger_connection.h"
#include "core/platform/logs.h"
#include "core/screens/home_screen.h"
#include "core/startup/app_root.h"
#include "core/startup/settings.h"
#include "core/startup/signed_in_branch.h"
#include "core/startup/startup_gate.h"

namespace deskhand {

namespace {

TrayInputs::Account accountOf(StartupGate::Page page) {
    switch (page) {
        case StartupGate::Page::Pending:
            return TrayInputs::Account::Starting;
        case StartupGate::Page::Failed:
        case StartupGate::Page::Offline:
            return TrayInputs::Account::Offline;
        case StartupGate::Page::SignedOut:
            return TrayInputs::Account::SignedOut;
        case StartupGate::Page::SignedIn:
            return TrayInputs::Account::SignedIn;
    }
    return TrayInputs::Account::Starting;
}

}  // namespace

BackgroundShell::BackgroundShell(QMainWindow& window, AppRoot& root, Scheduler& scheduler,
                                 Options options)
    : QObject(&window),
      m_window(window),
      m_root(&root),
      m_options(std::move(options)),
      m_keepRunning(m_options.keepRunningOnClose),
      m_notifier(scheduler, [this](const QString& title, const QString& body) {
          if (m_options.showNotification)
              m_options.showNotification(title, body);
          else if (m_tray)
              // The freedesktop notification service, or the system's.
              m_tray->showMessage(title, body, m_tray->icon());
      }) {
    setObjectName(QStringLiteral("BackgroundShell"));
    if (!m_options.loginItem)
        m_options.loginItem = makeLoginItem();
    m_notifier.setEnabled(m_options.notifications);

    // The platform's quit shortcut (Ctrl+Q, Cmd+Q) quits from every page.
    m_quitShortcut = new QAction(QStringLiteral("Quit"), this);
    m_quitShortcut->setShortcuts(QKeySequence::Quit);
    m_quitShortcut->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_quitShortcut, &QAction::triggered, this, [this] { quit(); });
    m_window.addAction(m_quitShortcut);
    // A quit from anywhere (the menu bar's Quit, the session ending, QCoreApplication::quit)
    // closes the windows first; those closes are part of the quit, not a user's close.
    qApp->installEventFilter(this);

    buildMenu();
    const bool trayAvailable =
        m_options.trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    if (trayAvailable) {
        m_tray = new QSystemTrayIcon(this);
        m_tray->setContextMenu(m_menu.get());
        connect(
            m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    openWindow();
            });
    }

    m_accountListener = root.account().addListener([this] { refresh(); });
    connect(&root.gate(), &StartupGate::pageChanged, this, [this] { refresh(); });
    refresh();
    if (m_tray)
        m_tray->show();
    // Started hidden the gate is not drawn, which would start it: the session is checked all
    // the same (a second start() does nothing).
    QTimer::singleShot(0, &root.gate(), [gate = &root.gate()] { gate->start(); });
}

BackgroundShell::~BackgroundShell() {
    m_lastKeypad.reset();  // nothing to tell on the way out
    unbindBranch();
    if (m_root)
        m_root->account().removeListener(m_accountListener);
}

QAction* BackgroundShell::action(const char* text) const {
    const QString wanted = QString::fromUtf8(text);
    for (QAction* a : m_menu->actions()) {
        if (a->text() == wanted)
            return a;
    }
    return nullptr;
}

void BackgroundShell::buildMenu() {
    m_menu = std::make_unique<QMenu>();
    m_menu->setObjectName(QStringLiteral("TrayMenu"));
    m_statusLine = m_menu->addAction(QString());
    m_statusLine->setEnabled(false);
    m_menu->addSeparator();
    connect(m_menu->addAction(QString::fromUtf8(kOpen)), &QAction::triggered, this,
            [this] { openWindow(); });
    connect(m_menu->addAction(QString::fromUtf8(kEdit)), &QAction::triggered, this,
            [this] { openEditor(); });
    m_menu->addSeparator();
    QAction* pause = m_menu->addAction(QString::fromUtf8(kPause));
    pause->setCheckable(true);
    connect(pause, &QAction::toggled, this, [this](bool on) { setPaused(on); });
    QAction* keep = m_menu->addAction(QString::fromUtf8(kKeepRunning));
    keep->setCheckable(true);
    keep->setChecked(m_keepRunning.value_or(false));
    connect(keep, &QAction::toggled, this, [this](bool on) {
        m_keepRunning = on;
        if (m_options.storeKeepRunning)
            m_options.storeKeepRunning(on);
        else
            Settings::storeKeepRunningOnClose(on);
    });
    QAction* login = m_menu->addAction(QString::fromUtf8(kStartAtLogin));
    login->setCheckable(true);
    login->setEnabled(m_options.loginItem->isSupported());
    login->setChecked(m_options.loginItem->isEnabled());
    connect(login, &QAction::triggered, this, [this](bool on) { setStartAtLogin(on); });
    m_menu->addSeparator();
    connect(m_menu->addAction(QString::fromUtf8(kSignOut)), &QAction::triggered, this, [this] {
        if (m_root) {
            [[maybe_unused]] Task<void> running = m_root->account().signOut();
        }
    });
    connect(m_menu->addAction(QString::fromUtf8(kQuit)), &QAction::triggered, this,
            [this] { quit(); });
}

void BackgroundShell::setStartAtLogin(bool on) {
    const std::string error = m_options.loginItem->setEnabled(on);
    if (!error.empty())
        consolelog::write("Start at login: " + error);
    // The menu shows what the system holds now.
    const QSignalBlocker quiet(action(kStartAtLogin));
    action(kStartAtLogin)->setChecked(m_options.loginItem->isEnabled());
}

void BackgroundShell::refresh() {
    if (!m_root)
        return;
    StartupGate& gate = m_root->gate();
    SignedInBranch* branch =
        gate.page() == StartupGate::Page::SignedIn ? gate.signedInBranch() : nullptr;
    if (branch != m_branch.data()) {
        unbindBranch();
        if (branch)
            bindBranch(branch);
    }

    TrayInputs in;
    in.account = accountOf(gate.page());
    in.paused = m_paused;
    if (m_branch && !m_branch->isDisposed()) {
        const MessengerConnection& link = m_branch->connection();
        in.connected = link.isConnected();
        in.keypad = link.keypadHostname();
        in.linkError = link.errorMessage().has_value();
    }
    m_status = trayStatus(in);

    const bool signedIn = in.account == TrayInputs::Account::SignedIn;
    m_statusLine->setText(m_status.line);
    action(kEdit)->setEnabled(signedIn);
    action(kSignOut)->setVisible(signedIn);
    if (m_tray) {
        m_tray->setIcon(trayIcon(m_status.state));
        m_tray->setToolTip(QStringLiteral("Deskhand: %1").arg(m_status.line));
    }
}

void BackgroundShell::bindBranch(SignedInBranch* branch) {
    m_branch = branch;
    m_lastKeypad.reset();
    branch->engine().setPaused(m_paused);
    // The engine may outlive this shell by a command still in flight: the listeners hold a
    // guard, not this.
    const QPointer<BackgroundShell> guard(this);
    m_linkListener = branch->connection().addListener([guard] {
        if (guard) {
            guard->linkChanged();
            guard->refresh();
        }
    });
    m_activityListener = branch->engine().activity().addListener([guard] {
        if (guard)
            guard->activityChanged();
    });
    if (!m_window.isVisible()) {
        // Started hidden: the home screen is not drawn, so it does not connect; the keypad
        // must work all the same.
        QTimer::singleShot(0, branch, [branch] {
            if (!branch->isDisposed())
                branch->connection().connect();
        });
    }
}

void BackgroundShell::unbindBranch() {
    if (m_branch) {
        // (A disposed connection has dropped its listeners already.)
        m_branch->connection().removeListener(m_linkListener);
        m_branch->engine().activity().removeListener(m_activityListener);
    }
    m_branch = nullptr;
    m_linkListener = 0;
    m_activityListener = 0;
    if (m_lastKeypad)
        m_notifier.notify(QStringLiteral("Keypad disconnected"),
                          QStringLiteral("%1 is no longer connected.")
                              .arg(QString::fromStdString(*m_lastKeypad)));
    m_lastKeypad.reset();
}

void BackgroundShell::linkChanged() {
    if (!m_branch || m_branch->isDisposed())
        return;
    const MessengerConnection& link = m_branch->connection();
    const std::optional<std::string> keypad =
        link.isConnected() ? link.keypadHostname() : std::nullopt;
    if (keypad == m_lastKeypad)
        return;
    if (keypad) {
        m_notifier.notify(
            QStringLiteral("Keypad connected"),
            QStringLiteral("%1 now drives this computer.").arg(QString::fromStdString(*keypad)));
    } else {
        m_notifier.notify(QStringLiteral("Keypad disconnected"),
                          QStringLiteral("%1 is no longer connected.")
                              .arg(QString::fromStdString(*m_lastKeypad)));
    }
    m_lastKeypad = keypad;
}

void BackgroundShell::activityChanged() {
    if (!m_branch || m_branch->isDisposed())
        return;
    const ActivityLog::Entry* entry = m_branch->engine().activity().lastFinished();
    if (!entry || !entry->permissionMissing)
        return;
    m_notifier.notify(QStringLiteral("A keypad command failed"),
                      QStringLiteral("%1: this computer does not let Deskhand send keys. "
                                     "Open Deskhand to see what is missing.")
                          .arg(QString::fromStdString(entry->description)));
}

void BackgroundShell::setPaused(bool paused) {
    m_paused = paused;
    if (QAction* pause = action(kPause); pause && pause->isChecked() != paused) {
        const QSignalBlocker quiet(pause);
        pause->setChecked(paused);
    }
    if (m_branch && !m_branch->isDisposed())
        m_branch->engine().setPaused(paused);
    refresh();
}

void BackgroundShell::openWindow() {
    if (m_window.isMinimized())
        m_window.setWindowState(m_window.windowState() & ~Qt::WindowMinimized);
    m_window.show();
    m_window.raise();
    m_window.activateWindow();
}

void BackgroundShell::openEditor() {
    openWindow();
    if (m_branch && !m_branch->isDisposed())
        m_branch->home().showEditor();
}

bool BackgroundShell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::Quit)
        m_quitting = true;
    return QObject::eventFilter(watched, event);
}

void BackgroundShell::quit() {
    if (!confirmQuit())
        return;
    QCoreApplication::quit();
}

bool BackgroundShell::confirmQuit() {
    if (m_quitConfirmed)
        return true;
    m_quitConfirmed = !m_root || m_root->confirmClose();
    if (!m_quitConfirmed)
        m_quitting = false;  // the quit is off
    return m_quitConfirmed;
}

AppShell::Close BackgroundShell::closeRequested() {
    if (!m_tray || m_quitting || m_quitConfirmed)
        return Close::Quit;
    if (m_keepRunning)
        return *m_keepRunning ? Close::Hide : Close::Quit;
    if (!m_root || m_root->gate().page() != StartupGate::Page::SignedIn)
        return Close::Quit;
    const CloseChoice choice = ask();
    if (choice == CloseChoice::Cancel)
        return Close::Stay;
    const bool keep = choice == CloseChoice::KeepRunning;
    // The menu entry follows, and keeps the answer.
    action(kKeepRunning)->setChecked(keep);
    return keep ? Close::Hide : Close::Quit;
}

BackgroundShell::CloseChoice BackgroundShell::ask() {
    if (m_options.askOnClose)
        return m_options.askOnClose();
    QMessageBox box(&m_window);
    box.setObjectName(QStringLiteral("KeepRunningQuestion"));
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QStringLiteral("Deskhand"));
    box.setText(QStringLiteral("Keep Deskhand running?"));
    box.setInformativeText(
        QStringLiteral("Deskhand can keep running in the tray (menu bar) when its window is "
                       "closed, so the keypad keeps working. You can change this in the tray "
                       "icon's menu."));
    QPushButton* keep = box.addButton(QStringLiteral("Keep Running"), QMessageBox::AcceptRole);
    QPushButton* quitButton = box.addButton(QStringLiteral("Quit"), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(keep);
    box.exec();
    if (box.clickedButton() == keep)
        return CloseChoice::KeepRunning;
    if (box.clickedButton() == quitButton)
        return CloseChoice::Quit;
    return CloseChoice::Cancel;
}

}  // namespace deskhand
