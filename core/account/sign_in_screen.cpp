#include "core/account/sign_in_screen.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/account/account_state.h"

namespace deskhand {

// Placeholder until the forms are built: shows where the sign-in screen goes.
SignInScreen::SignInScreen(AccountState& account, std::string legalUrl, QWidget* parent)
    : QWidget(parent), m_account(account), m_legalUrl(std::move(legalUrl)) {
    setObjectName(QStringLiteral("SignInScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Sign in"), this), 0, Qt::AlignCenter);
}

SignInScreen::~SignInScreen() = default;

}  // namespace deskhand
