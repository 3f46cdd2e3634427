/*
 * Builds a widget with one centred "Home" label and keeps the references it is given without
 * calling any of them.
 */
#include "core/config/home_screen.h"

#include <QLabel>
#include <QVBoxLayout>

namespace deskhand {

// Placeholder until the screen is built: shows where the home screen goes.
HomeScreen::HomeScreen(AccountState& account, MessengerConnection& connection,
                       FulfillmentEngine& engine, ui::Navigator& navigator, std::string docsUrl,
                       QWidget* parent)
    : QWidget(parent),
      m_account(account),
      m_connection(connection),
      m_engine(engine),
      m_navigator(navigator),
      m_docsUrl(std::move(docsUrl)) {
    setObjectName(QStringLiteral("HomeScreen"));
    // Passing this installs the layout on the widget; Qt's parent ownership deletes layout and
    // label with it.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Home"), this), 0, Qt::AlignCenter);
}

HomeScreen::~HomeScreen() = default;

}  // namespace deskhand
