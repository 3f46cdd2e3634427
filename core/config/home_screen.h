#pragma once

#include <QWidget>
#include <string>

namespace deskhand {

class AccountState;
class FulfillmentEngine;
class MessengerConnection;
namespace ui {
class Navigator;
}

// What a signed-in user sees: the logo, the keypad connection's status line, "Edit yaml" and
// "Sign out". It starts the connection after its first frame; the gate owns the connection
// and the engine and outlives the screen.
class HomeScreen : public QWidget {
public:
    // navigator: where "Edit yaml" pushes the editor page ("/edit"); docsUrl: the
    // documentation page the editor's "View docs" opens (a setting).
    HomeScreen(AccountState& account, MessengerConnection& connection, FulfillmentEngine& engine,
               ui::Navigator& navigator, std::string docsUrl, QWidget* parent = nullptr);
    ~HomeScreen() override;

private:
    AccountState& m_account;
    MessengerConnection& m_connection;
    FulfillmentEngine& m_engine;
    ui::Navigator& m_navigator;
    std::string m_docsUrl;
};

}  // namespace deskhand
