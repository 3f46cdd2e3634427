#include "core/screens/home_screen.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/account/account_state.h"
#include "core/config/editor_draft.h"
#include "core/config/keypad_config_service.h"
#include "core/config/yaml_editor_model.h"
#include "core/messenger/messenger_connection.h"
#include "core/screens/editor_module.h"
#include "core/screens/permission_notice.h"
#include "core/screens/recent_activity.h"
#include "core/screens/status_line.h"
#include "core/ui/kit.h"
#include "core/ui/logo_header.h"
#include "core/ui/navigator.h"
#include "core/ui/style.h"

namespace deskhand {

namespace {

constexpr int kGapBelowStatus = 10;
constexpr int kPushLineWidth = 300;

// Room above or below the content that takes no notice of what it holds: the two share what
// the content leaves equally, so the content stays where it is when the box below opens.
QWidget* evenSpace(QWidget* parent) {
    auto* space = new QWidget(parent);
    space->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    return space;
}

}  // namespace

HomeScreen::HomeScreen(AccountState& account, MessengerConnection& connection,
                       ui::Navigator& navigator, std::string docsUrl, QWidget* parent)
    : QWidget(parent),
      m_account(account),
      m_connection(connection),
      m_navigator(navigator),
      m_docsUrl(std::move(docsUrl)) {
    setObjectName(QStringLiteral("HomeScreen"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    buildHeader(page);

    // The centred column, only as tall as its content.
    auto* column = new QVBoxLayout();
    column->setSpacing(8);
    m_notices = new QVBoxLayout();
    m_notices->setSpacing(4);
    column->addLayout(m_notices);
    buildStatus(column);
    buildActions(column);

    page->addWidget(evenSpace(this), 1);
    page->addLayout(column);
    // Below: the error's detail when "Details" opens it.
    auto* below = evenSpace(this);
    auto* belowLayout = new QVBoxLayout(below);
    belowLayout->setContentsMargins(0, 8, 0, 0);
    belowLayout->addWidget(m_status->detailsBox(), 0, Qt::AlignHCenter);
    belowLayout->addStretch(1);
    page->addWidget(below, 1);
    m_page = page;

    // What the host bridge lacks (Accessibility, Chrome automation), above the status line.
    addNoticeLine(new PermissionNotice(Scheduler::instance(), this));

    m_listener = m_connection.addListener([this] { updateStatus(); });
    updateStatus();
}

void HomeScreen::buildHeader(QVBoxLayout* page) {
    // The navigation bar with the logo, over a rule.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("homeNavigationBar"));
    auto* barLayout = new QVBoxLayout(bar);
    barLayout->setContentsMargins(16, 8, 16, 8);
    barLayout->addWidget(new ui::LogoHeader(bar));
    page->addWidget(bar);
    auto* rule = new QFrame(this);
    rule->setObjectName(QStringLiteral("homeRule"));
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Plain);
    rule->setStyleSheet(QStringLiteral("color: %1;").arg(ui::cssColour(ui::style::rule)));
    page->addWidget(rule);
}

void HomeScreen::buildStatus(QVBoxLayout* column) {
    m_status = new StatusLine(this);
    column->addWidget(m_status);
    column->addSpacing(kGapBelowStatus - column->spacing());
    connect(m_status->retryButton(), &QPushButton::clicked, this, [this] {
        // Opening a stream announces nothing until it is proven: show it from here.
        m_connection.retry();
        updateStatus();
    });
}

void HomeScreen::buildActions(QVBoxLayout* column) {
    m_edit = new ui::MainButton(QStringLiteral("Edit yaml"), QStringLiteral("editYamlButton"), this,
                                ui::MainButton::Width::Fit);
    m_signOut =
        ui::secondaryButton(QStringLiteral("Sign out"), QStringLiteral("signOutButton"), this);
    column->addWidget(m_edit, 0, Qt::AlignHCenter);
    column->addWidget(m_signOut, 0, Qt::AlignHCenter);
    // Room for two lines is kept, so the column does not jump when a push outcome comes.
    m_pushLine = new QLabel(this);
    m_pushLine->setObjectName(QStringLiteral("homePushStatus"));
    m_pushLine->setWordWrap(true);
    m_pushLine->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_pushLine->setFixedWidth(kPushLineWidth);
    m_pushLine->setMinimumHeight(2 * m_pushLine->fontMetrics().lineSpacing());
    column->addWidget(m_pushLine, 0, Qt::AlignHCenter);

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
    column->addWidget(identity, 0, Qt::AlignHCenter);
    setFocusProxy(m_edit);
    connect(m_edit, &QPushButton::clicked, this, [this] { openEditor(); });
    connect(m_signOut, &QPushButton::clicked, this, [this] { m_account.signOut(); });
}

HomeScreen::~HomeScreen() {
    m_connection.removeListener(m_listener);
    // The editor belongs to this signed-in period: it goes with the screen, and its service lets
    // go of the connection now, before the connection ends (the page itself goes later, from
    // the event loop). Unpushed text is kept as the account's draft.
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
    // The keyboard starts from the main action, unless it is already on this screen.
    QWidget* focused = window()->focusWidget();
    if (!focused || !isAncestorOf(focused))
        ui::focusSoon(this, m_edit);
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

    switch (m_form) {
        case StatusForm::NoKeypad:
            m_status->showMessage(StatusLine::Tone::Warning, QString::fromUtf8(kNoKeypadText));
            break;
        case StatusForm::Keypad:
            m_status->showMessage(StatusLine::Tone::Connected, QString::fromStdString(*keypad));
            break;
        case StatusForm::Connecting:
            m_status->showActivity();
            break;
        case StatusForm::Error:
            m_status->showError(*error, m_connection.hasGivenUp());
            break;
    }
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
    // The page and its parser are loaded the first time the editor opens.
    QString error;
    EditorModule* module = EditorModule::instance(error);
    if (!module) {
        showEditorError(error);
        return;
    }
    std::erase_if(m_sessions, [](const auto& s) { return !s->hasView() && !s->isPushing(); });
    const auto& user = m_account.user();
    auto session = std::make_shared<YamlEditorModel>(m_connection, module->yamlCheck(),
                                                     user ? user->email() : std::string(),
                                                     &EditorDrafts::instance());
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
    QWidget* page = module->createPage(std::move(session), m_navigator, m_docsUrl);
    m_editor = page;
    m_pushLine->clear();
    m_pushLine->setToolTip({});
    m_pushLineTimer.reset();
    m_navigator.push(QString::fromLatin1(EditorModule::kRoute), page);
}

void HomeScreen::showEditorError(const QString& error) {
    // Stays until the next opening: the user has to know why nothing opened.
    m_pushLineTimer.reset();
    m_pushLine->setText(QStringLiteral("The editor could not be loaded: ") + error);
    m_pushLine->setToolTip(error);
    ui::setTextColour(m_pushLine, ui::errorText());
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
    QColor colour = ui::warningText();
    if (report->status == Status::Pushed) {
        colour = ui::successText();
    } else if (report->status == Status::Failed) {
        colour = ui::errorText();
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
