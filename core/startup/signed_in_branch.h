#pragma once

#include <QWidget>
#include <memory>
#include <string>

namespace deskhand {

class AccountState;
class FulfillmentEngine;
class HomeScreen;
class MessengerConnection;
class Scheduler;
namespace ui {
class Navigator;
}

// What a signed-in period owns: one MessengerConnection, one FulfillmentEngine bound to it,
// and the HomeScreen that shows the connection. The gate creates one when a user appears and
// disposes it when the user goes away; it is never rebuilt while the user stays.
class SignedInBranch : public QWidget {
public:
    SignedInBranch(AccountState& account, ui::Navigator& navigator, std::string docsUrl,
                   Scheduler& scheduler, QWidget* parent = nullptr);
    // Disposes the pair if dispose() has not run yet.
    ~SignedInBranch() override;

    // Ends the signed-in period: the engine is disposed first, then the connection. Nothing
    // from the pair runs afterwards (no heartbeat, no monitor tick, no command). The widget
    // itself may be destroyed later; the home screen keeps valid (disposed) references.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    MessengerConnection& connection() const { return *m_connection; }
    FulfillmentEngine& engine() const { return *m_engine; }
    HomeScreen& home() const { return *m_home; }

private:
    std::unique_ptr<MessengerConnection> m_connection;
    std::shared_ptr<FulfillmentEngine> m_engine;
    HomeScreen* m_home = nullptr;
    bool m_disposed = false;
};

}  // namespace deskhand
