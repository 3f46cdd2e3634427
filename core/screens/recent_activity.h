#pragma once

#include <QWidget>
#include <vector>

#include "core/platform/observable.h"

class QLabel;
class QScrollArea;

namespace deskhand {

class ActivityLog;

// "Recent activity" on the home screen: the keypad's last commands, newest first, each with
// its time, what it did in plain words and how it ended (the error text when it failed). It
// shows the engine's ActivityLog as it is, which never holds typed text, links or clipboard
// contents.
//
// One label per row, made once and refilled in place: a screen reader keeps valid objects
// while the list changes under it.
class RecentActivity : public QWidget {
public:
    static constexpr const char* kEmptyText = "No keypad commands yet";

    // log outlives this widget (the signed-in period's engine holds it).
    explicit RecentActivity(ActivityLog& log, QWidget* parent = nullptr);
    ~RecentActivity() override;

    // The rows as shown, newest first ("14:02:11  Pressed cmd+c\nDone").
    QStringList rows() const;

private:
    // Changes of the log are drawn on the next turn of the event loop, together: a command's
    // reply never waits for the list to be refilled.
    void scheduleRefresh();
    void refresh();

    ActivityLog& m_log;
    Observable::ListenerId m_listener = 0;
    bool m_refreshPending = false;
    QScrollArea* m_scroll;
    QLabel* m_empty;
    std::vector<QLabel*> m_rows;
};

}  // namespace deskhand
