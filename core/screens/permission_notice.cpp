#include "core/screens/permission_notice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "core/platform/logs.h"
#include "core/platform/url_opener.h"
#include "core/ui/kit.h"
#include "core/ui/style.h"

namespace deskhand {

namespace {

constexpr int kIconSize = 16;
constexpr int kSessionTextWidth = 360;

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

std::optional<std::string> PermissionNotice::processEnvironment(const char* name) {
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name).toStdString();
}

bool PermissionNotice::isWaylandSession(const Environment& environment) {
    const auto display = environment("WAYLAND_DISPLAY");
    const auto type = environment("XDG_SESSION_TYPE");
    return (display && !display->empty()) || (type && *type == "wayland");
}

PermissionNotice::PermissionNotice(Scheduler& scheduler, QWidget* parent,
                                   const Environment& environment)
    : QWidget(parent), m_scheduler(scheduler) {
    setObjectName(QStringLiteral("PermissionNotice"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    m_row = new QWidget(this);
    auto* row = new QHBoxLayout(m_row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    m_icon = new QLabel(m_row);
    m_icon->setObjectName(QStringLiteral("permissionIcon"));
    m_icon->setPixmap(
        ui::statusIconPixmap(ui::StatusIcon::Warning, kIconSize, devicePixelRatioF()));
    m_icon->setFixedSize(kIconSize, kIconSize);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);

    m_text = new QLabel(m_row);
    m_text->setObjectName(QStringLiteral("permissionText"));
    m_text->setAccessibleName(QStringLiteral("Missing permission"));
    ui::setTextColour(m_text, ui::warningText());
    row->addWidget(m_text, 1, Qt::AlignVCenter);

    m_openSettings = ui::secondaryButton(QStringLiteral("Open Settings"),
                                         QStringLiteral("openSettingsButton"), m_row);
    row->addWidget(m_openSettings, 0, Qt::AlignVCenter);
    QObject::connect(m_openSettings, &QPushButton::clicked, this, [this] { openSettings(); });

    outer->addWidget(m_row);
    m_row->hide();

    m_session = new QLabel(this);
    m_session->setObjectName(QStringLiteral("sessionText"));
    m_session->setTextFormat(Qt::PlainText);
    m_session->setWordWrap(true);
    m_session->setAlignment(Qt::AlignCenter);
    m_session->setMaximumWidth(kSessionTextWidth);
    ui::setTextColour(m_session, ui::secondaryText());
    if (isWaylandSession(environment)) {
        m_session->setText(QString::fromUtf8(kWaylandText));
        m_session->setAccessibleName(m_session->text());
        // Wrapped at a readable width rather than at the narrowest possible one.
        m_session->setMinimumWidth(std::min(
            m_session->fontMetrics().horizontalAdvance(m_session->text()) + 2, kSessionTextWidth));
    }
    m_session->setVisible(!m_session->text().isEmpty());
    outer->addWidget(m_session, 0, Qt::AlignHCenter);

    if (parent) {
        parent->installEventFilter(this);
        updateVisibility();  // no room taken until there is something to say
    }
}

PermissionNotice::~PermissionNotice() = default;

QString PermissionNotice::text() const {
    return m_row->isHidden() ? QString() : m_text->text();
}

bool PermissionNotice::isShowingProblem() const {
    return !m_row->isHidden();
}

QString PermissionNotice::sessionText() const {
    return m_session->text();
}

void PermissionNotice::updateVisibility() {
    if (parentWidget())
        setVisible(isShowingProblem() || !m_session->text().isEmpty());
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
    const auto alive = m_lifetime.watch();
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
    updateVisibility();  // no room taken in the screen while there is nothing to say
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
