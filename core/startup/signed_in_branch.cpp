#include "core/startup/signed_in_branch.h"

#include <QVBoxLayout>

#include "core/engine/fulfillment_engine.h"
#include "core/messenger/messenger_connection.h"
#include "core/platform/scheduler.h"
#include "core/screens/home_screen.h"

namespace deskhand {

SignedInBranch::SignedInBranch(AccountState& account, ui::Navigator& navigator, std::string docsUrl,
                               Scheduler& scheduler, QWidget* parent)
    : QWidget(parent),
      m_connection(std::make_unique<MessengerConnection>(scheduler)),
      m_engine(FulfillmentEngine::create(*m_connection)) {
    setObjectName(QStringLiteral("SignedInBranch"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_home = new HomeScreen(account, *m_connection, navigator, std::move(docsUrl), this);
    m_home->showActivity(m_engine->activity());
    layout->addWidget(m_home);
    setFocusProxy(m_home);
}

SignedInBranch::~SignedInBranch() {
    // The home screen holds references to the pair: it goes first.
    delete m_home;
    m_home = nullptr;
    dispose();
}

void SignedInBranch::dispose() {
    if (m_disposed)
        return;
    m_disposed = true;
    m_engine->dispose();
    m_connection->dispose();
}

}  // namespace deskhand
