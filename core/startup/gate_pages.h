#pragma once

#include <QWidget>
#include <string>

class QLabel;
class QPushButton;

namespace deskhand {

namespace ui {
class ActivityIndicator;
}

// The gate's own pages: waiting for the account state, a failed initialisation, and a kept
// session that could not reach the Relay service. They show and forward; the gate decides.

// Only a centred activity indicator.
class PendingPage : public QWidget {
public:
    explicit PendingPage(QWidget* parent = nullptr);
};

// "Failed to initialize app" above a plain "Retry", both centred.
class FailedPage : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kText = "Failed to initialize app";

    explicit FailedPage(QWidget* parent = nullptr);

signals:
    void retryRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPushButton* m_retry;
};

// "Can't reach the Relay service." with the error text below it, "Retry" and "Sign out".
// While an attempt is under way "Retry" is disabled and an indicator turns.
class OfflinePage : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kTitle = "Can't reach the Relay service.";

    explicit OfflinePage(QWidget* parent = nullptr);

    void setErrorText(const std::string& text);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

signals:
    void retryRequested();
    void signOutRequested();
    void busyChanged(bool busy);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void restoreFocus();

    QLabel* m_error;
    QPushButton* m_retry;
    QPushButton* m_signOut;
    ui::ActivityIndicator* m_indicator;
    bool m_busy = false;
    bool m_retryHadFocus = false;
};

}  // namespace deskhand
