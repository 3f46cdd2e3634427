#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/platform/observable.h"
#include "core/platform/scheduler.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace deskhand {

class AccountState;
class ActivityLog;
class MessengerConnection;
class RecentActivity;
class StatusLine;
class YamlEditorModel;
namespace ui {
class MainButton;
class Navigator;
}  // namespace ui

// What a signed-in user sees: the logo, the keypad connection's status line, "Edit yaml" and
// "Sign out". It starts the connection after its first frame; the gate owns the connection
// and outlives the screen. Shown, it gives "Edit yaml" the keyboard focus.
class HomeScreen : public QWidget {
public:
    // The status line's forms, in the order they are chosen.
    enum class StatusForm {
        NoKeypad,    // connected, no keypad: orange alert and "Please ensure that a keypad is
                     // running"
        Keypad,      // connected: green status icon and the keypad's host name
        Connecting,  // not connected, no error: the activity indicator only
        Error,       // not connected: red alert, the error in one plain sentence, "Details"
                     // (the connection's own text) and "Retry"
    };
    static constexpr const char* kNoKeypadText = "Please ensure that a keypad is running";
    static constexpr int kIconSize = 16;

    // navigator: where "Edit yaml" pushes the editor page ("/edit", made by the editor module,
    // which is loaded then); docsUrl: the documentation page the editor's "View docs" opens
    // (a setting).
    HomeScreen(AccountState& account, MessengerConnection& connection, ui::Navigator& navigator,
               std::string docsUrl, QWidget* parent = nullptr);
    ~HomeScreen() override;

    StatusForm statusForm() const { return m_form; }
    // The line under the buttons that tells how a push from a closed editor went, or why the
    // editor could not open.
    QLabel* pushLine() const { return m_pushLine; }
    static constexpr std::chrono::seconds kPushLineShown{10};

    // Shows the signed-in period's recent keypad commands under the buttons (the log outlives
    // the screen).
    void showActivity(ActivityLog& log);
    RecentActivity* recentActivity() const { return m_activity; }

    // Opens the YAML editor page, unless this screen's editor is open already.
    void showEditor();

    // A line of its own above the status line (for instance a notice about a missing system
    // permission); the screen takes ownership.
    void addNoticeLine(QWidget* line);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The parts of the page, top to bottom.
    void buildHeader(QVBoxLayout* page);
    void buildStatus(QVBoxLayout* column);
    void buildActions(QVBoxLayout* column);

    void updateStatus();
    void openEditor();
    void showPushLine(const YamlEditorModel& model);
    void showEditorError(const QString& error);

    AccountState& m_account;
    MessengerConnection& m_connection;
    ui::Navigator& m_navigator;
    std::string m_docsUrl;
    Observable::ListenerId m_listener = 0;
    bool m_started = false;
    StatusForm m_form = StatusForm::Connecting;

    QVBoxLayout* m_notices = nullptr;
    StatusLine* m_status = nullptr;
    ui::MainButton* m_edit = nullptr;
    QPushButton* m_signOut = nullptr;
    QLabel* m_pushLine = nullptr;
    ScopedTimer m_pushLineTimer;
    QVBoxLayout* m_page = nullptr;
    RecentActivity* m_activity = nullptr;
    QPointer<QWidget> m_editor;  // the editor page this screen opened, while open
    // The editor's openings of this signed-in period that still have a page or a push.
    std::vector<std::shared_ptr<YamlEditorModel>> m_sessions;
};

}  // namespace deskhand
