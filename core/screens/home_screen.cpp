#include "core/screens/home_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/account/account_state.h"
#include "core/config/keypad_config_service.h"
#include "core/messenger/messenger_connection.h"
#include "core/screens/permission_notice.h"
#include "core/screens/recent_activity.h"
#include "core/screens/yaml_editor_screen.h"
#include "core/ui/activity_indicator.h"
#include "core/ui/logo_header.h"
#include "core/ui/navigator.h"
#include "core/ui/style.h"

namespace deskhand {

namespace {
constexpr int kStatusGap = 4;
constexpr int kGapBelowStatus = 10;
constexpr int kTextWidth = 300;
}  // namespace

HomeScreen::HomeScreen(AccountState& account, MessengerConnection& connection,
                       ui::Navigator& navigator, std::string docsUrl, QWidget* parent)
    : QWidget(parent),
      m_account(account),
      m_connection(connection),
      m_navigator(navigator),
      m_docsUrl(std::move(docsUrl)),
      m_notices(new QVBoxLayout()),
      m_statusIcon(new QLabel()),
      m_statusText(new QLabel()),
      m_spinner(new ui::ActivityIndicator(10)),
      m_retry(new QPushButton(QStringLiteral("Retry"))) {
    setObjectName(QStringLiteral("HomeScreen"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    // The navigation bar with the logo.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("homeNavigationBar"));
    auto* barLayout = new QVBoxLayout(bar);
    barLayout->setContentsMargins(16, 8, 16, 8);
    barLayout->addWidget(new ui::LogoHeader(bar));
    page->addWidget(bar);
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Plain);
    rule->setStyleSheet(QStringLiteral("color: #D1D1D6;"));
    page->addWidget(rule);

    // The centred column, only as tall as its content.
    auto* column = new QVBoxLayout();
    column->setSpacing(8);
    m_notices->setSpacing(4);
    column->addLayout(m_notices);

    auto* status = new QWidget(this);
    status->setObjectName(QStringLiteral("homeStatusLine"));
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(kStatusGap);
    m_statusIcon->setParent(status);
    m_statusIcon->setObjectName(QStringLiteral("statusIcon"));
    m_statusIcon->setFixedSize(kIconSize, kIconSize);
    m_statusText->setParent(status);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    m_statusText->setWordWrap(true);
    m_statusText->setMaximumWidth(kTextWidth);
    m_statusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_spinner->setParent(status);
    m_spinner->setObjectName(QStringLiteral("statusActivity"));
    m_retry->setParent(status);
    m_retry->setObjectName(QStringLiteral("Retry"));
    ui::makeTinted(m_retry);
    statusRow->addStretch(1);
    statusRow->addWidget(m_statusIcon, 0, Qt::AlignVCenter);
    statusRow->addWidget(m_statusText, 0, Qt::AlignVCenter);
    statusRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    statusRow->addWidget(m_retry, 0, Qt::AlignVCenter);
    statusRow->addStretch(1);
    column->addWidget(status);
    column->addSpacing(kGapBelowStatus - column->spacing());

    auto* edit = new QPushButton(QStringLiteral("Edit yaml"), this);
    edit->setObjectName(QStringLiteral("Edit yaml"));
    ui::makeTinted(edit);
    auto* signOut = new QPushButton(QStringLiteral("Sign out"), this);
    signOut->setObjectName(QStringLiteral("Sign out"));
    ui::makePlain(signOut);
    column->addWidget(edit, 0, Qt::AlignHCenter);
    column->addWidget(signOut, 0, Qt::AlignHCenter);

    // Who is signed in, and the name keypads know this computer by.
    auto* identity = new QLabel(this);
    identity->setObjectName(QStringLiteral("homeIdentity"));
    identity->setAlignment(Qt::AlignHCenter);
    identity->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui::setTextColour(identity, ui::secondaryText());
    const QString email =
        m_account.user() ? QString::fromStdString(m_account.user()->email()) : QString();
    const QString computer =
        QStringLiteral("This computer: %1")
            .arg(QString::fromStdString(MessengerConnection::machineHostName()));
    identity->setText(email.isEmpty() ? computer
                                      : QStringLiteral("Signed in as %1\n%2").arg(email, computer));
    column->addSpacing(4);
    column->addWidget(identity, 0, Qt::AlignHCenter);

    page->addStretch(1);
    page->addLayout(column);
    page->addStretch(1);
    m_page = page;

    connect(m_retry, &QPushButton::clicked, this, [this] {
        // Opening a stream announces nothing until it is proven: show it from here.
        m_connection.retry();
        updateStatus();
    });
    connect(edit, &QPushButton::clicked, this, [this] { openEditor(); });
    connect(signOut, &QPushButton::clicked, this, [this] { m_account.signOut(); });

    // What the host bridge lacks (Accessibility, Chrome automation), above the status line.
    addNoticeLine(new PermissionNotice(Scheduler::instance(), this));

    m_listener = m_connection.addListener([this] { updateStatus(); });
    updateStatus();
}

HomeScreen::~HomeScreen() {
    m_connection.removeListener(m_listener);
    // The editor belongs to this signed-in period: it goes with the screen, and its service lets
    // go of the connection now, before the connection ends (the page itself goes later, from
    // the event loop).
    if (m_editor) {
        m_editor->service().dispose();
        if (m_navigator.topPage() == m_editor.data())
            m_navigator.pop();
    }
}

void HomeScreen::addNoticeLine(QWidget* line) {
    line->setParent(this);
    m_notices->addWidget(line, 0, Qt::AlignHCenter);
}

void HomeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    // After the first frame.
    QTimer::singleShot(0, this, [this] { m_connection.connect(); });
}

void HomeScreen::updateStatus() {
    const auto error = m_connection.errorMessage();
    const auto keypad = m_connection.keypadHostname();
    if (m_connection.isConnected())
        m_form = keypad ? StatusForm::Keypad : StatusForm::NoKeypad;
    else
        m_form = error ? StatusForm::Error : StatusForm::Connecting;

    const qreal dpr = devicePixelRatioF();
    const auto showIcon = [&](const QIcon& icon) {
        m_statusIcon->setPixmap(icon.pixmap(QSize(kIconSize, kIconSize), dpr));
    };
    switch (m_form) {
        case StatusForm::NoKeypad:
            showIcon(ui::alertIcon(ui::systemOrange()));
            m_statusText->setText(QString::fromUtf8(kNoKeypadText));
            ui::setTextColour(m_statusText, ui::systemOrange());
            break;
        case StatusForm::Keypad:
            showIcon(ui::statusIcon(ui::systemGreen()));
            m_statusText->setText(QString::fromStdString(*keypad));
            m_statusText->setPalette(QPalette());
            break;
        case StatusForm::Connecting:
            break;
        case StatusForm::Error:
            showIcon(ui::alertIcon(ui::systemRed()));
            m_statusText->setText(QString::fromStdString(*error));
            ui::setTextColour(m_statusText, ui::systemRed());
            break;
    }
    // Wrap long texts (errors) at a readable width rather than at the narrowest possible one.
    m_statusText->setMinimumWidth(std::min(
        m_statusText->fontMetrics().horizontalAdvance(m_statusText->text()) + 2, kTextWidth));
    const bool connecting = m_form == StatusForm::Connecting;
    m_statusIcon->setVisible(!connecting);
    m_statusText->setVisible(!connecting);
    m_spinner->setVisible(connecting);
    m_retry->setVisible(m_form == StatusForm::Error);
}

void HomeScreen::showActivity(ActivityLog& log) {
    if (m_activity)
        return;
    m_activity = new RecentActivity(log, this);
    auto* margins = new QVBoxLayout();
    margins->setContentsMargins(16, 0, 16, 16);
    margins->addWidget(m_activity);
    // The activity takes the room below the column, the column keeps its place above it.
    m_page->addLayout(margins, 3);
}

void HomeScreen::showEditor() {
    if (!m_editor)
        openEditor();
}

void HomeScreen::openEditor() {
    auto* page = new YamlEditorScreen(m_connection, m_navigator, m_docsUrl);
    m_editor = page;
    m_navigator.push(QString::fromLatin1(YamlEditorScreen::kRoute), page);
}

}  // namespace deskhand
