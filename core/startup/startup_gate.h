#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "core/platform/lifetime.h"
#include "core/platform/observable.h"
#include "core/platform/task.h"

class QStackedLayout;

namespace deskhand {

class AccountState;
class OfflineRetry;
class Scheduler;
class SignedInBranch;
namespace ui {
class Navigator;
}

// The bottom page of the window: runs the account state's initialisation and shows, whenever
// it completes or the account state notifies, the page that fits: pending, failed, offline
// (a kept session that could not reach the Relay service), the sign-in screen, or the
// signed-in branch. It is the only place that switches between signed out and signed in.
//
// A notification marks the gate for an update that runs from the event loop, so a screen
// that signs out from its own button handler is not destroyed inside it. The signed-in
// branch's pair is disposed in that update; its widgets are deleted later.
class StartupGate : public QWidget {
    Q_OBJECT

public:
    enum class Page { Pending, Failed, Offline, SignedOut, SignedIn };

    struct Options {
        std::string legalUrl;  // for the sign-in screen
        std::string docsUrl;   // for the home screen
        // The initialisation to run; the account state's initialise() when unset (tests
        // give one that fails).
        std::function<Task<void>()> initialise;
    };

    StartupGate(AccountState& account, ui::Navigator& navigator, Options options,
                Scheduler& scheduler, QWidget* parent = nullptr);
    ~StartupGate() override;

    // Starts the first initialisation; the first show does it when nobody did before.
    void start();

    Page page() const { return m_page; }
    // The page shown now (a gate page, the SignInScreen or the SignedInBranch).
    QWidget* content() const { return m_content; }
    // The current signed-in period's branch; null while nobody is signed in.
    SignedInBranch* signedInBranch() const;
    // The offline retries (only while the offline page is shown).
    OfflineRetry* offlineRetry() const;

    // The failed page's "Retry": a new initialisation, with the pending page meanwhile.
    void retry();

signals:
    // After every page change, once the new page is in place.
    void pageChanged(deskhand::StartupGate::Page page);

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class Init { Pending, Failed, Done };

    Task<> runInitialisation(std::uint64_t run);
    void beginInitialisation(bool showPending);
    void scheduleUpdate();
    void refresh();
    Page choosePage() const;
    void showPage(Page page);
    void attemptOffline();
    void offlineSignOut();
    Task<> runSignOut();

    AccountState& m_account;
    ui::Navigator& m_navigator;
    Options m_options;
    Scheduler& m_scheduler;
    QStackedLayout* m_stack;
    Observable::ListenerId m_listener = 0;

    bool m_started = false;
    Init m_init = Init::Pending;
    std::uint64_t m_run = 0;
    // The last finished initialisation kept a session it could not check.
    bool m_offline = false;
    // An offline attempt is under way: the offline page stays, busy.
    bool m_offlineAttempt = false;
    bool m_signingOut = false;
    bool m_updateQueued = false;

    Page m_page = Page::Pending;
    QPointer<QWidget> m_content;
    QPointer<SignedInBranch> m_branch;
    OfflineRetry* m_retry = nullptr;
    // Expires with the gate (docs/architecture.md, "Lifetimes of coroutines").
    Lifetime m_lifetime;
};

}  // namespace deskhand
