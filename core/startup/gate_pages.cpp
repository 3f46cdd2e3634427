#include "core/startup/gate_pages.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "core/ui/activity_indicator.h"
#include "core/ui/style.h"

namespace deskhand {

namespace {

// Buttons take focus from Tab and clicks on every platform (macOS gives plain push buttons no
// keyboard focus unless full keyboard access is on), so Space presses the focused one.
QPushButton* makeButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAccessibleName(text);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setAutoDefault(false);
    return button;
}

// Gives the first button focus once the page is on screen (after the show event, when the
// window can take it).
void focusSoon(QWidget* page, QWidget* target) {
    QTimer::singleShot(0, page, [target] {
        if (target->isVisible() && target->isEnabled())
            target->setFocus(Qt::OtherFocusReason);
    });
}

}  // namespace

PendingPage::PendingPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PendingPage"));
    setAccessibleName(QStringLiteral("Loading"));
    auto* layout = new QVBoxLayout(this);
    auto* indicator = new ui::ActivityIndicator(14, this);
    indicator->setObjectName(QStringLiteral("PendingIndicator"));
    indicator->setAccessibleName(QStringLiteral("Loading"));
    layout->addStretch();
    layout->addWidget(indicator, 0, Qt::AlignCenter);
    layout->addStretch();
}

FailedPage::FailedPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FailedPage"));
    setAccessibleName(QString::fromUtf8(kText));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QString::fromUtf8(kText), this);
    text->setObjectName(QStringLiteral("FailedText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    m_retry = makeButton(QStringLiteral("Retry"), QStringLiteral("RetryButton"), this);
    ui::makePlain(m_retry);
    layout->addStretch();
    layout->addWidget(text);
    layout->addSpacing(8);
    layout->addWidget(m_retry, 0, Qt::AlignCenter);
    layout->addStretch();
    connect(m_retry, &QPushButton::clicked, this, &FailedPage::retryRequested);
}

void FailedPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    focusSoon(this, m_retry);
}

OfflinePage::OfflinePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("OfflinePage"));
    setAccessibleName(QString::fromUtf8(kTitle));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);

    auto* icon = new QLabel(this);
    icon->setPixmap(ui::alertIcon(ui::systemOrange()).pixmap(40, 40));
    icon->setAlignment(Qt::AlignCenter);

    auto* title = new QLabel(QString::fromUtf8(kTitle), this);
    title->setObjectName(QStringLiteral("OfflineTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("OfflineError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui::setTextColour(m_error, ui::secondaryText());

    m_indicator = new ui::ActivityIndicator(8, this);
    m_indicator->setObjectName(QStringLiteral("OfflineIndicator"));
    m_indicator->setAccessibleName(QStringLiteral("Connecting"));
    // Keeps its place while hidden, so the page does not jump between attempts.
    QSizePolicy keep = m_indicator->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_indicator->setSizePolicy(keep);
    m_indicator->hide();

    m_retry = makeButton(QStringLiteral("Retry"), QStringLiteral("RetryButton"), this);
    ui::makeTinted(m_retry);
    m_signOut = makeButton(QStringLiteral("Sign out"), QStringLiteral("SignOutButton"), this);
    ui::makePlain(m_signOut);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(m_signOut);
    buttons->addSpacing(8);
    buttons->addWidget(m_retry);
    buttons->addStretch();

    layout->addStretch();
    layout->addWidget(icon, 0, Qt::AlignCenter);
    layout->addSpacing(8);
    layout->addWidget(title);
    layout->addSpacing(4);
    layout->addWidget(m_error);
    layout->addSpacing(16);
    layout->addLayout(buttons);
    layout->addSpacing(12);
    layout->addWidget(m_indicator, 0, Qt::AlignCenter);
    layout->addStretch();

    // Retry is the main action: it comes first in the Tab order though it sits on the right.
    setTabOrder(m_retry, m_signOut);
    connect(m_retry, &QPushButton::clicked, this, &OfflinePage::retryRequested);
    connect(m_signOut, &QPushButton::clicked, this, &OfflinePage::signOutRequested);
}

void OfflinePage::setErrorText(const std::string& text) {
    m_error->setText(QString::fromStdString(text));
    m_error->setVisible(!text.empty());
    m_error->setAccessibleName(QString::fromStdString(text));
}

void OfflinePage::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    // "Sign out" stays available: an attempt that hangs must not keep the user here.
    if (busy)
        m_retryHadFocus = m_retry->hasFocus();
    m_retry->setEnabled(!busy);
    m_indicator->setVisible(busy);
    if (!busy && isVisible())
        restoreFocus();
    emit busyChanged(busy);
}

void OfflinePage::restoreFocus() {
    // Disabling the focused button moved its focus on: give it back when the attempt ends.
    QWidget* focused = QApplication::focusWidget();
    if (m_retryHadFocus || !focused || !isAncestorOf(focused))
        m_retry->setFocus(Qt::OtherFocusReason);
    m_retryHadFocus = false;
}

void OfflinePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    focusSoon(this, m_retry);
}

}  // namespace deskhand
