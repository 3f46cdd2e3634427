#include "core/startup/startup_gate.h"

#include <QShowEvent>
#include <QStackedLayout>
#include <QTimer>
#include <exception>

#include "core/account/account_state.h"
#include "core/platform/logs.h"
#include "core/screens/sign_in_screen.h"
#include "core/startup/gate_pages.h"
#include "core/startup/offline_retry.h"
#include "core/startup/signed_in_branch.h"

namespace deskhand {

StartupGate::StartupGate(AccountState& account, ui::Navigator& navigator, Options options,
                         Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      m_account(account),
      m_navigator(navigator),
      m_options(std::move(options)),
      m_scheduler(scheduler),
      m_stack(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("StartupGate"));
    m_stack->setContentsMargins(0, 0, 0, 0);
    // The listener goes in the destructor, before the account state can notify again.
    m_listener = m_account.addListener([this] { scheduleUpdate(); });
    showPage(Page::Pending);
}

StartupGate::~StartupGate() {
    m_account.removeListener(m_listener);
    if (m_branch)
        m_branch->dispose();
}

SignedInBranch* StartupGate::signedInBranch() const {
    return m_branch.data();
}

OfflineRetry* StartupGate::offlineRetry() const {
    return m_retry;
}

void StartupGate::start() {
    if (m_started)
        return;
    m_started = true;
    beginInitialisation(true);
}

void StartupGate::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    start();
}

void StartupGate::retry() {
    if (m_init == Init::Pending)
        return;
    beginInitialisation(true);
}

void StartupGate::beginInitialisation(bool showPending) {
    const std::uint64_t run = ++m_run;
    m_init = Init::Pending;
    if (showPending) {
        m_offline = false;
        m_offlineAttempt = false;
    }
    refresh();
    // Runs to its end by itself; a result that comes after a newer run, or after the gate is
    // gone, is dropped there.
    runInitialisation(run);
}

Task<> StartupGate::runInitialisation(std::uint64_t run) {
    const auto alive = m_lifetime.watch();
    bool ok = true;
    try {
        if (m_options.initialise)
            co_await m_options.initialise();
        else
            co_await m_account.initialise();
    } catch (const std::exception& e) {
        ok = false;
        consolelog::write(std::string("Initialisation failed: ") + e.what());
    } catch (...) {
        ok = false;
        consolelog::write("Initialisation failed");
    }
    if (alive.expired() || run != m_run)
        co_return;
    const bool wasOfflineAttempt = m_offlineAttempt;
    m_offlineAttempt = false;
    m_init = ok ? Init::Done : Init::Failed;
    m_offline = ok && !m_account.user() && m_account.isOffline();
    if (wasOfflineAttempt && m_offline && m_retry)
        m_retry->attemptFailed();
    scheduleUpdate();
}

void StartupGate::scheduleUpdate() {
    if (m_updateQueued)
        return;
    m_updateQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_updateQueued = false;
        refresh();
    });
}

void StartupGate::refresh() {
    if (m_account.user())
        m_offline = false;
    showPage(choosePage());
}

StartupGate::Page StartupGate::choosePage() const {
    if (m_signingOut)
        return Page::Pending;
    if (m_account.user())
        return Page::SignedIn;
    if (m_offlineAttempt)
        return Page::Offline;
    switch (m_init) {
        case Init::Pending:
            return Page::Pending;
        case Init::Failed:
            return Page::Failed;
        case Init::Done:
            return m_offline ? Page::Offline : Page::SignedOut;
    }
    return Page::Pending;
}

void StartupGate::showPage(Page page) {
    if (page == m_page && m_content) {
        if (page == Page::Offline) {
            auto* offline = static_cast<OfflinePage*>(m_content.data());
            offline->setErrorText(m_account.offlineErrorText().value_or(std::string()));
            offline->setBusy(m_offlineAttempt);
        }
        return;
    }

    // The old page goes first: a signed-in period ends here, before anything new exists.
    if (m_branch) {
        m_branch->dispose();
        m_branch = nullptr;
    }
    if (page != Page::Offline && m_retry) {
        // It may be the caller (its attempt signed the user in): it goes from the event loop.
        m_retry->stop();
        m_retry->deleteLater();
        m_retry = nullptr;
    }
    if (QWidget* old = m_content.data()) {
        m_stack->removeWidget(old);
        old->hide();
        old->deleteLater();
    }

    QWidget* next = nullptr;
    switch (page) {
        case Page::Pending:
            next = new PendingPage(this);
            break;
        case Page::Failed: {
            auto* failed = new FailedPage(this);
            connect(failed, &FailedPage::retryRequested, this, &StartupGate::retry);
            next = failed;
            break;
        }
        case Page::Offline: {
            auto* offline = new OfflinePage(this);
            offline->setErrorText(m_account.offlineErrorText().value_or(std::string()));
            offline->setBusy(m_offlineAttempt);
            if (!m_retry) {
                m_retry = new OfflineRetry(
                    m_scheduler, [this] { attemptOffline(); }, nullptr, this);
                m_retry->start();
            }
            connect(offline, &OfflinePage::retryRequested, this, [this] {
                if (m_retry)
                    m_retry->attemptNow();
            });
            connect(offline, &OfflinePage::signOutRequested, this, &StartupGate::offlineSignOut);
            next = offline;
            break;
        }
        case Page::SignedOut:
            next = new SignInScreen(m_account, m_options.legalUrl, this);
            break;
        case Page::SignedIn: {
            auto* branch =
                new SignedInBranch(m_account, m_navigator, m_options.docsUrl, m_scheduler, this);
            m_branch = branch;
            next = branch;
            break;
        }
    }
    m_page = page;
    m_content = next;
    m_stack->addWidget(next);
    m_stack->setCurrentWidget(next);
    emit pageChanged(page);
}

void StartupGate::attemptOffline() {
    if (m_page != Page::Offline || m_init == Init::Pending)
        return;
    m_offlineAttempt = true;
    beginInitialisation(false);
}

void StartupGate::offlineSignOut() {
    if (m_signingOut)
        return;
    runSignOut();
}

Task<> StartupGate::runSignOut() {
    const auto alive = m_lifetime.watch();
    m_signingOut = true;
    // A newer run makes any attempt still in flight irrelevant.
    ++m_run;
    m_offlineAttempt = false;
    refresh();
    co_await m_account.signOut();
    if (alive.expired())
        co_return;
    m_signingOut = false;
    m_offline = false;
    m_init = Init::Done;
    scheduleUpdate();
}

}  // namespace deskhand
