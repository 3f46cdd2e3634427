#include "core/startup/gate_pages.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "core/ui/activity_indicator.h"
#include "core/ui/kit.h"
#include "core/ui/style.h"

namespace deskhand {

PendingPage::PendingPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PendingPage"));
    setAccessibleName(QStringLiteral("Loading"));
    auto* layout = new QVBoxLayout(this);
    auto* indicator = new ui::ActivityIndicator(14, this);
    indicator->setObjectName(QStringLiteral("pendingIndicator"));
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
    text->setObjectName(QStringLiteral("failedText"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    m_retry = ui::secondaryButton(QStringLiteral("Retry"), QStringLiteral("retryButton"), this);
    layout->addStretch();
    layout->addWidget(text);
    layout->addSpacing(8);
    layout->addWidget(m_retry, 0, Qt::AlignCenter);
    layout->addStretch();
    connect(m_retry, &QPushButton::clicked, this, &FailedPage::retryRequested);
}

void FailedPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ui::focusSoon(this, m_retry);
}

OfflinePage::OfflinePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("OfflinePage"));
    setAccessibleName(QString::fromUtf8(kTitle));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("offlineIcon"));
    icon->setPixmap(ui::statusIconPixmap(ui::StatusIcon::Warning, 40, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);

    auto* title = new QLabel(QString::fromUtf8(kTitle), this);
    title->setObjectName(QStringLiteral("offlineTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("offlineError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui::setTextColour(m_error, ui::secondaryText());

    m_indicator = new ui::ActivityIndicator(8, this);
    m_indicator->setObjectName(QStringLiteral("offlineIndicator"));
    m_indicator->setAccessibleName(QStringLiteral("Connecting"));
    // Keeps its place while hidden, so the page does not jump between attempts.
    QSizePolicy keep = m_indicator->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_indicator->setSizePolicy(keep);
    m_indicator->hide();

    m_retry = new ui::MainButton(QStringLiteral("Retry"), QStringLiteral("retryButton"), this,
                                 ui::MainButton::Width::Fit);
    m_signOut =
        ui::secondaryButton(QStringLiteral("Sign out"), QStringLiteral("signOutButton"), this);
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
    ui::focusSoon(this, m_retry);
}

}  // namespace deskhand
