/*
 * Shows the state of a connection as an icon with a short text, or as an activity indicator alone,
 * and turns raw error text into a plain sentence. showActivity, showMessage and showError set the
 * same child widgets, so one may follow another in any order. The full error text stays in
 * m_detail and is copied into the details box only when that box is open; m_detailsShown tells
 * whether the copy is current. The box starts without a parent, so that a screen can place it in
 * its own layout.
 */
#include "core/screens/status_line.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "core/relay/rpc_result.h"
#include "core/ui/activity_indicator.h"
#include "core/ui/kit.h"
#include "core/ui/style.h"

namespace deskhand {

namespace {

constexpr int kGap = 4;
constexpr int kDetailsWidth = 400;
constexpr int kDetailsHeight = 120;
// Wrapping a text costs more the longer its lines: past this many characters the box scrolls
// sideways instead.
constexpr qsizetype kWrapLimit = 16 * 1024;

// Keeps a widget's room in its layout while it is hidden.
void keepRoomWhenHidden(QWidget* widget) {
    // sizePolicy() returns a copy, so the changed policy must be set back to take effect.
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

}  // namespace

// m_details and m_retry are built as children of m_actions, so m_actions must stay declared before
// them: members are initialised in the order of their declaration.
StatusLine::StatusLine(QWidget* parent)
    : QWidget(parent),
      m_icon(new QLabel(this)),
      m_text(new QLabel(this)),
      m_spinner(new ui::ActivityIndicator(10, this)),
      m_actions(new QWidget(this)),
      m_details(ui::secondaryButton(QStringLiteral("Details"), QStringLiteral("detailsButton"),
                                    m_actions)),
      m_retry(new ui::MainButton(QStringLiteral("Retry"), QStringLiteral("retryButton"), m_actions,
                                 ui::MainButton::Width::Fit)),
      m_detailsBox(new QPlainTextEdit()) {
    setObjectName(QStringLiteral("StatusLine"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kGap);

    auto* line = new QWidget(this);
    line->setObjectName(QStringLiteral("homeStatusLine"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kGap);
    m_icon->setObjectName(QStringLiteral("statusIcon"));
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_text->setObjectName(QStringLiteral("statusText"));
    // Host names and error texts come from outside: never read as rich text.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setMaximumWidth(kTextWidth);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_spinner->setObjectName(QStringLiteral("statusActivity"));
    // The stretches on both sides keep whichever widgets are visible in the middle of the row.
    row->addStretch(1);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    row->addWidget(m_spinner, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // As tall as a line of text or the indicator, whichever form shows.
    line->setMinimumHeight(
        std::max({m_text->fontMetrics().height(), kIconSize, m_spinner->sizeHint().height()}));
    layout->addWidget(line);

    m_actions->setObjectName(QStringLiteral("statusActions"));
    auto* actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    m_details->setCheckable(true);
    actions->addStretch(1);
    actions->addWidget(m_details);
    actions->addWidget(m_retry);
    actions->addStretch(1);
    keepRoomWhenHidden(m_actions);
    layout->addWidget(m_actions);
    // toggled fires only when the checked state changes. The setChecked(false) calls below
    // therefore also close an open box, through this connection.
    connect(m_details, &QPushButton::toggled, this, [this](bool open) { setDetailsOpen(open); });

    m_detailsBox->setObjectName(QStringLiteral("statusDetails"));
    m_detailsBox->setAccessibleName(QStringLiteral("Error details"));
    m_detailsBox->setReadOnly(true);
    m_detailsBox->setFixedSize(kDetailsWidth, kDetailsHeight);
    // An explicit hide() keeps the box closed when the widget that holds it is shown.
    m_detailsBox->hide();

    showActivity();
}

StatusLine::~StatusLine() {
    // Placed in the screen's layout, it is the screen's child; otherwise it goes with the line.
    if (!m_detailsBox->parent())
        delete m_detailsBox;
}

QWidget* StatusLine::detailsBox() const {
    return m_detailsBox;
}

void StatusLine::showActivity() {
    // The box may still hold the old text. Clearing the flag makes the next opening fill it again.
    m_detail.clear();
    m_detailsShown = false;
    m_icon->hide();
    m_text->hide();
    m_text->setToolTip(QString());
    m_text->setAccessibleDescription(QString());
    m_spinner->show();
    m_actions->hide();
    m_details->setChecked(false);
}

void StatusLine::showMessage(Tone tone, const QString& text) {
    m_detail.clear();
    m_detailsShown = false;
    const qreal ratio = devicePixelRatioF();
    if (tone == Tone::Warning) {
        m_icon->setPixmap(ui::statusIconPixmap(ui::StatusIcon::Warning, kIconSize, ratio));
        ui::setTextColour(m_text, ui::warningText());
    } else {
        m_icon->setPixmap(ui::statusIconPixmap(ui::StatusIcon::Connected, kIconSize, ratio));
        // An empty palette drops the colour left by an earlier warning or error, so the label
        // takes its colours from its parent again.
        m_text->setPalette(QPalette());
    }
    m_text->setText(text);
    m_text->setToolTip(QString());
    m_text->setAccessibleDescription(QString());
    // Wrap long texts at a readable width rather than at the narrowest possible one.
    m_text->setMinimumWidth(
        std::min(m_text->fontMetrics().horizontalAdvance(text) + 2, kTextWidth));
    m_icon->show();
    m_text->show();
    m_spinner->hide();
    m_actions->hide();
    m_details->setChecked(false);
}

// Unlike the other two forms, this leaves "Details" as it is, so a box the user has opened stays
// open from one error to the next. If the same text comes again the box is not refilled, which
// keeps its scroll position and selection.
void StatusLine::showError(const std::string& detail, bool gaveUp) {
    QString text = QString::fromStdString(detail);
    if (text != m_detail)
        m_detailsShown = false;  // the open box takes the new text
    m_detail = std::move(text);
    const QString sentence = gaveUp ? gaveUpSentence(detail) : plainSentence(detail);
    m_icon->setPixmap(ui::statusIconPixmap(ui::StatusIcon::Error, kIconSize, devicePixelRatioF()));
    ui::setTextColour(m_text, ui::errorText());
    m_text->setText(sentence);
    // A text of 1500 characters becomes its first 999 and an ellipsis, exactly kToolTipLimit.
    m_text->setToolTip(m_detail.size() > kToolTipLimit
                           ? m_detail.left(kToolTipLimit - 1) + QChar(0x2026)
                           : m_detail);
    // Said as the line's description (set, not derived from the tooltip, so assistive
    // technologies hear of each change).
    m_text->setAccessibleDescription(m_text->toolTip());
    // A sentence 200 pixels wide gets a minimum of 202; one 500 pixels wide gets 360 and wraps.
    m_text->setMinimumWidth(
        std::min(m_text->fontMetrics().horizontalAdvance(sentence) + 2, kTextWidth));
    m_icon->show();
    m_text->show();
    m_spinner->hide();
    m_actions->show();
    // The button is already checked, so toggled will not fire. This call puts the new text into
    // the open box.
    if (m_details->isChecked())
        setDetailsOpen(true);
}

// Fills the box only on opening, so a long text costs nothing until someone asks for it. An empty
// detail keeps the box hidden even while the button is checked.
void StatusLine::setDetailsOpen(bool open) {
    if (open && !m_detailsShown) {
        // The wrap mode is set before the text, so that a text over the limit is never laid out
        // wrapped.
        m_detailsBox->setLineWrapMode(m_detail.size() > kWrapLimit ? QPlainTextEdit::NoWrap
                                                                   : QPlainTextEdit::WidgetWidth);
        m_detailsBox->setPlainText(m_detail);
        m_detailsShown = true;
    }
    m_detailsBox->setVisible(open && !m_detail.isEmpty());
}

// Relies on each sentence of plainSentence() ending in a full stop, which is cut off before the
// addition. A new sentence there must end in one too.
QString StatusLine::gaveUpSentence(std::string_view detail) {
    QString sentence = plainSentence(detail);
    sentence.chop(1);  // its full stop
    return sentence + QStringLiteral("; stopped retrying.");
}

// Two fixed beginnings are tried first, then the number in "(code N)". A text with neither, an
// empty one included, gets the general sentence about the link.
QString StatusLine::plainSentence(std::string_view detail) {
    const QString unreachable = QStringLiteral("Can't reach the Relay service.");
    if (detail.starts_with("Connection closed by server"))
        return QStringLiteral("The Relay service closed the connection.");
    if (detail.starts_with("Failed to connect"))
        return unreachable;
    // "Connection error: UNAVAILABLE (code 14): ..." (the code comes before the raw message).
    const std::string_view head = detail.substr(0, 80);
    // Only the first 80 bytes are searched, so a "(code N)" further on in a long message does not
    // count. The pattern is static and is built once.
    static const QRegularExpression code(QStringLiteral("\\(code (\\d+)\\)"));
    const auto match = code.match(QString::fromUtf8(head.data(), qsizetype(head.size())));
    if (!match.hasMatch())
        return QStringLiteral("The keypad link stopped.");
    // For "(code 14)" the captured text is "14". A number too large for an int converts to 0,
    // which no case lists, and ends in the default.
    switch (match.captured(1).toInt()) {
        case rpccode::kUnavailable:
        case rpccode::kDeadlineExceeded:
            return unreachable;
        case rpccode::kCancelled:
            return QStringLiteral("The connection to the Relay service was interrupted.");
        case rpccode::kUnauthenticated:
        case 7:  // PERMISSION_DENIED
            return QStringLiteral("The Relay service didn't accept this sign-in.");
        case 8:  // RESOURCE_EXHAUSTED
            return QStringLiteral("The Relay service is too busy right now.");
        case rpccode::kUnimplemented:
            return QStringLiteral("This Relay service doesn't offer the keypad link.");
        default:
            return QStringLiteral("The Relay service ran into a problem.");
    }
}

}  // namespace deskhand
