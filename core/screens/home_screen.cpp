#include "core/screens/home_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/account/account_state.h"
#include "core/config/editor_draft.h"
#include "core/config/keypad_config_service.h"
#include "core/config/yaml_editor_model.h"
#include "core/messenger/messenger_connection.h"
#include "core/screens/permission_notice.h"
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
      m_retry(new QPushButton(QStringLiteral("Retry"))),
      m_pushLine(new QLabel()) {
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
    // Room for two lines is kept, so the column does not jump when a push outcome comes.
    m_pushLine->setParent(this);
    m_pushLine->setObjectName(QStringLiteral("homePushStatus"));
    m_pushLine->setWordWrap(true);
    m_pushLine->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_pushLine->setFixedWidth(kTextWidth);
    m_pushLine->setMinimumHeight(2 * m_pushLine->fontMetrics().lineSpacing());
    column->addWidget(m_pushLine, 0, Qt::AlignHCenter);

    page->addStretch(1);
    page->addLayout(column);
    page->addStretch(1);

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
    // Unpushed text is kept as the account's draft.
    for (const auto& session : m_sessions)
        session->endSignedInPeriod();
    if (m_editor && m_navigator.topPage() == m_editor.data())
        m_navigator.pop();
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

void HomeScreen::openEditor() {
    std::erase_if(m_sessions, [](const auto& s) { return !s->hasView() && !s->isPushing(); });
    const auto& user = m_account.user();
    auto session = std::make_shared<YamlEditorModel>(
        m_connection, user ? user->email() : std::string(), &EditorDrafts::instance());
    m_sessions.push_back(session);
    // A push goes on when its page closes; its outcome shows here.
    YamlEditorModel* model = session.get();
    connect(model, &YamlEditorModel::viewDetached, this, [this, model] {
        if (model->isPushing())
            showPushLine(*model);
    });
    connect(model, &YamlEditorModel::pushFinished, this, [this, model] {
        if (!model->hasView())
            showPushLine(*model);
    });
    auto* page = new YamlEditorScreen(std::move(session), m_navigator, m_docsUrl);
    m_editor = page;
    m_pushLine->clear();
    m_navigator.push(QString::fromLatin1(YamlEditorScreen::kRoute), page);
}

void HomeScreen::showPushLine(const YamlEditorModel& model) {
    using Status = KeypadConfigService::SaveStatus;
    const auto& report = model.pushReport();
    if (model.isPushing() || !report) {
        m_pushLine->setText(QStringLiteral("The push goes on; its outcome will show here."));
        ui::setTextColour(m_pushLine, ui::secondaryText());
        m_pushLineTimer.reset();
        return;
    }
    QString text = report->summary;
    QColor colour = ui::systemOrange();
    if (report->status == Status::Pushed) {
        colour = ui::systemGreen();
    } else if (report->status == Status::Failed) {
        colour = ui::systemRed();
        text += QStringLiteral(" Your edits are kept for the next opening.");
    }
    m_pushLine->setText(text);
    m_pushLine->setToolTip(report->detail);
    ui::setTextColour(m_pushLine, colour);
    // The line is transient.
    Scheduler& scheduler = Scheduler::instance();
    QPointer<QLabel> line(m_pushLine);
    m_pushLineTimer = ScopedTimer(scheduler, scheduler.singleShot(kPushLineShown, [line] {
        if (line) {
            line->clear();
            line->setToolTip({});
        }
    }));
}

}  // namespace deskhand
