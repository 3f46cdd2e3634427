#pragma once

#include <QWidget>
#include <string>

namespace deskhand {

class AccountState;

// The sign-in screen: e-mail form, registration form and code form, with the legal row. It
// calls the account state and never navigates itself; the gate follows the account state.
class SignInScreen : public QWidget {
public:
    // legalUrl: the legal page opened by the legal row's buttons (a setting).
    SignInScreen(AccountState& account, std::string legalUrl, QWidget* parent = nullptr);
    ~SignInScreen() override;

private:
    AccountState& m_account;
    std::string m_legalUrl;
};

}  // namespace deskhand
