#include "core/startup/app_root.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLocale>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/account/account_state.h"
#include "core/startup/startup_gate.h"
#include "core/ui/navigator.h"
#include "core/ui/style.h"

namespace deskhand {

void AppRoot::applyApplicationElement(QApplication& app) {
    QApplication::setApplicationDisplayName(QString::fromUtf8(kTitle));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ui::applyApplicationLook(app);
}

AppRoot::AppRoot(Options options, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      m_account(std::make_unique<AccountState>()),
      m_pages(new QStackedWidget(this)),
      m_navigator(std::make_unique<ui::Navigator>(*m_pages)) {
    setObjectName(QStringLiteral("AppRoot"));
    setWindowTitle(QString::fromUtf8(kTitle));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    m_gate = new StartupGate(
        *m_account, *m_navigator,
        StartupGate::Options{std::move(options.legalUrl), std::move(options.docsUrl), {}},
        scheduler);
    m_navigator->setRoot(m_gate);
}

bool AppRoot::confirmClose() {
    // Each page from the top may hold work not kept yet and ignore the close to ask first.
    const auto pages = m_navigator->pages();
    for (auto it = pages.rbegin(); it != pages.rend(); ++it) {
        QCloseEvent probe;
        QCoreApplication::sendEvent(*it, &probe);
        if (!probe.isAccepted())
            return false;
    }
    return true;
}

void AppRoot::closeEvent(QCloseEvent* event) {
    event->setAccepted(confirmClose());
}

AppRoot::~AppRoot() {
    // The pushed pages leave the stack first, while it is whole: the gate's screens, going
    // after them, may still ask the navigator about them (the home screen about its editor).
    while (m_navigator->pop()) {
    }
    // The pages (pushed ones and the gate with its screens) go while the navigator and the
    // account state still exist.
    delete m_pages;
    m_pages = nullptr;
}

}  // namespace deskhand
