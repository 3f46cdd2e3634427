#pragma once

#include <QString>
#include <QWidget>
#include <string>
#include <string_view>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace deskhand {

namespace ui {
class ActivityIndicator;
}

// The home screen's status: one line (an icon and a short text, or the activity indicator
// alone) and under it the actions of an error, "Details" and "Retry". The actions keep their
// room in every form and the line its height, so nothing below them moves when the text
// changes. An error shows as one plain sentence; its full text is the line's tooltip (up to
// kToolTipLimit characters) and, behind "Details", a read-only box (detailsBox(), which the
// screen places below its content so opening it moves nothing above it).
class StatusLine : public QWidget {
public:
    enum class Tone {
        Warning,    // orange alert, the text in the dark orange
        Connected,  // green dot, the text in the window's text colour
    };
    static constexpr int kIconSize = 16;
    static constexpr int kTextWidth = 360;
    static constexpr qsizetype kToolTipLimit = 1000;

    explicit StatusLine(QWidget* parent = nullptr);
    ~StatusLine() override;

    void showActivity();
    void showMessage(Tone tone, const QString& text);
    // detail: the connection's own error text, however long; gaveUp: the connection stopped
    // trying by itself (the sentence says so).
    void showError(const std::string& detail, bool gaveUp = false);

    QPushButton* retryButton() const { return m_retry; }
    QWidget* detailsBox() const;
    // The shown detail (empty unless an error is shown).
    const QString& detail() const { return m_detail; }

    // The plain sentence for a connection's error text: "Can't reach the Relay service." for
    // a relay that cannot be reached or does not answer in time, and one for each other case.
    static QString plainSentence(std::string_view detail);
    // The same, for a connection that has stopped trying: "Can't reach the Relay service;
    // stopped retrying."
    static QString gaveUpSentence(std::string_view detail);

private:
    void setDetailsOpen(bool open);

    QLabel* m_icon;
    QLabel* m_text;
    ui::ActivityIndicator* m_spinner;
    QWidget* m_actions;
    QPushButton* m_details;
    QPushButton* m_retry;
    QPlainTextEdit* m_detailsBox;
    QString m_detail;
    bool m_detailsShown = false;  // the box holds m_detail
};

}  // namespace deskhand
