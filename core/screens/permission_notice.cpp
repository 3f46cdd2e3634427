#include "core/screens/permission_notice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>

#include "core/platform/logs.h"
#include "core/platform/url_opener.h"
#include "core/ui/style.h"

namespace deskhand {

namespace {

constexpr int kIconSize = 16;

// The line for what is missing, in plain words.
QString describe(const HostPermissions& p) {
    const bool keys = !p.accessibility;
    const bool chrome = p.chromeAutomationDenied();
    if (keys && chrome) {
        return QStringLiteral("Accessibility and Chrome permissions needed.");
    }
    if (keys) {
        return p.accessibilitySettingsUrl
                   ? QStringLiteral("Accessibility permission needed to press keys.")
                   : QStringLiteral("This system doesn't let Deskhand press keys.");
    }
    if (chrome) {
        return QStringLiteral("Permission to control Chrome needed for its tabs.");
    }
    return {};
}

// The settings page that mends the most important missing permission, if the system has one.
std::optional<std::string> settingsFor(const HostPermissions& p) {
    if (!p.accessibility) {
        return p.accessibilitySettingsUrl;
    }
    if (p.chromeAutomationDenied()) {
        return p.automationSettingsUrl;
    }
    return std::nullopt;
}

}  // namespace

PermissionNotice::PermissionNotice(Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), m_scheduler(scheduler) {
    setObjectName(QStringLiteral("PermissionNotice"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    m_row = new QWidget(this);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    m_icon = new QLabel(m_row);
    m_icon->setPixmap(ui::alertIcon(ui::systemOrange()).pixmap(kIconSize, kIconSize));
    m_icon->setFixedSize(kIconSize, kIconSize);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    m_text = new QLabel(m_row);
    m_text->setObjectName(QStringLiteral("permissionText"));
    m_text->setAccessibleName(QStringLiteral("Missing permission"));
    ui::setTextColour(m_text, ui::systemOrange());
    row->addWidget(m_text, 1, Qt::AlignVCenter);

    m_openSettings = new QPushButton(QStringLiteral("Open Settings"), m_row);
    m_openSettings->setObjectName(QStringLiteral("openSettings"));
    m_openSettings->setAccessibleName(QStringLiteral("Open Settings"));
    ui::makePlain(m_openSettings);
    row->addWidget(m_openSettings, 0, Qt::AlignVCenter);
    QObject::connect(m_openSettings, &QPushButton::clicked, this, [this] { openSettings(); });

    outer->addWidget(m_row);
    m_row->hide();
    if (parent) {
        parent->installEventFilter(this);
        hide();  // until something is missing
    }
}

PermissionNotice::~PermissionNotice() = default;

QString PermissionNotice::text() const {
    return m_row->isHidden() ? QString() : m_text->text();
}

bool PermissionNotice::isShowingProblem() const {
    return !m_row->isHidden();
}

QWidget* PermissionNotice::watchedWidget() {
    return parentWidget() ? parentWidget() : this;
}

bool PermissionNotice::event(QEvent* event) {
    // Follow the screen it is placed in, also when moved to another one.
    if (event->type() == QEvent::ParentAboutToChange && parentWidget()) {
        parentWidget()->removeEventFilter(this);
    } else if (event->type() == QEvent::ParentChange && parentWidget()) {
        parentWidget()->installEventFilter(this);
    }
    return QWidget::event(event);
}

bool PermissionNotice::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Show) {
            onShown();
        } else if (event->type() == QEvent::Hide) {
            onHidden();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PermissionNotice::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!parentWidget()) {
        onShown();
    }
}

void PermissionNotice::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!parentWidget()) {
        onHidden();
    }
}

void PermissionNotice::onShown() {
    check();
}

void PermissionNotice::onHidden() {
    m_recheck.reset();
}

void PermissionNotice::check() {
    if (m_checking) {
        return;
    }
    m_recheck.reset();
    runCheck();  // started, not awaited: it runs to its end by itself
}

Task<> PermissionNotice::runCheck() {
    const std::weak_ptr<int> alive = m_alive;
    m_checking = true;
    bool prompt = false;
    {
        QSettings preferences;
        prompt = !preferences.value(QString::fromLatin1(kPromptedKey), false).toBool();
    }
    HostPermissions permissions;
    bool answered = false;
    try {
        permissions = co_await m_bridge.getPermissions(prompt);
        answered = true;
    } catch (const std::exception& e) {
        // A bridge that cannot tell (an older bridge, another system): nothing is shown.
        consolelog::write(std::string("Could not check permissions: ") + e.what());
    }
    if (alive.expired()) {
        co_return;
    }
    m_checking = false;
    if (answered && prompt) {
        QSettings preferences;
        preferences.setValue(QString::fromLatin1(kPromptedKey), true);
    }
    apply(permissions);
    if (answered && permissions.anythingMissing()) {
        scheduleRecheck();
    }
}

void PermissionNotice::apply(const HostPermissions& permissions) {
    m_permissions = permissions;
    const QString line = describe(permissions);
    m_settingsUrl = settingsFor(permissions);
    m_text->setText(line);
    m_openSettings->setVisible(m_settingsUrl.has_value());
    m_row->setVisible(!line.isEmpty());
    if (parentWidget()) {
        setVisible(!line.isEmpty());  // no room taken in the screen while nothing is missing
    }
}

void PermissionNotice::scheduleRecheck() {
    if (!watchedWidget()->isVisible()) {
        return;  // shown again later, it checks again then
    }
    m_recheck = ScopedTimer(
        m_scheduler, m_scheduler.singleShot(
                         std::chrono::duration_cast<Scheduler::Duration>(kRecheckPeriod), [this] {
                             m_recheck = ScopedTimer();
                             check();
                         }));
}

void PermissionNotice::openSettings() {
    if (m_settingsUrl) {
        UrlOpener::instance().openUrl(QUrl(QString::fromStdString(*m_settingsUrl)),
                                      UrlOpenMode::ExternalApplication);
    }
}

}  // namespace deskhand
