#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "core/platform/lifetime.h"
#include "core/platform/observable.h"
#include "core/platform/task.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace deskhand {

class AccountState;

namespace ui {
class MainButton;
}

// Which form the first step shows: the e-mail form or the registration form.
enum class AuthTab { signIn, signUp };
// Whether the user is still entering an e-mail (or registering), or is entering a mailed code.
enum class AuthStep { initial, codeSent };

// The sign-in screen: e-mail form, registration form and code form, with the legal row. It
// calls the account state and never navigates itself; the gate follows the account state and
// builds a new screen (with a fresh tab, step and empty fields) each time it shows one.
//
// Every form is redrawn on each notification of the account state: its loading flag disables
// the fields and the main buttons (which then show an activity indicator instead of their
// label), its error text shows in red under the e-mail or code field, or in the registration
// form's error box. Only the buttons start requests; Return in a field does nothing.
class SignInScreen : public QWidget {
public:
    // legalUrl: the legal page opened by the legal row's buttons (a setting).
    SignInScreen(AccountState& account, std::string legalUrl, QWidget* parent = nullptr);
    ~SignInScreen() override;

    AuthTab tab() const { return m_tab; }
    AuthStep step() const { return m_step; }
    // The address the last code was requested for; set when the step becomes codeSent.
    const std::optional<QString>& codeEmail() const { return m_codeEmail; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildEmailForm();
    QWidget* buildRegistrationForm();
    QWidget* buildCodePage();
    QWidget* buildLegalRow();

    // The actions of the buttons.
    Task<void> onContinue();
    Task<void> onSignUp();
    Task<void> onVerify();
    void onBack();
    void onBackToEmail();
    void openLegalPage();

    void setTab(AuthTab tab);
    void setStep(AuthStep step);
    // Shows the form for the current tab and step and puts the focus on its first field.
    void showCurrentForm();
    QLineEdit* firstFieldOfCurrentForm() const;
    // Draws the account state's loading flag and error text on every form.
    void refresh();
    void parkFocus();
    void restoreFocus();

    AccountState& m_account;
    std::string m_legalUrl;
    Observable::ListenerId m_listener = 0;

    AuthTab m_tab = AuthTab::signIn;
    AuthStep m_step = AuthStep::initial;
    std::optional<QString> m_codeEmail;
    bool m_wasLoading = false;
    // Where the keyboard focus was when a request started, given back when it ends.
    QPointer<QWidget> m_focusBeforeRequest;
    Lifetime m_lifetime;  // watched by the requests under way (docs/architecture.md)

    QStackedWidget* m_pages = nullptr;  // the first step (logo, form, legal row) or the code page
    QWidget* m_initialPage = nullptr;
    QStackedWidget* m_forms = nullptr;  // the e-mail form or the registration form
    QWidget* m_emailForm = nullptr;
    QWidget* m_registrationForm = nullptr;
    QWidget* m_codePage = nullptr;

    QLineEdit* m_emailField = nullptr;
    QLabel* m_emailError = nullptr;
    ui::MainButton* m_continueButton = nullptr;

    QLineEdit* m_registrationEmailField = nullptr;
    QLineEdit* m_displayNameField = nullptr;
    QFrame* m_registrationErrorBox = nullptr;
    QLabel* m_registrationError = nullptr;
    ui::MainButton* m_signUpButton = nullptr;
    QPushButton* m_backButton = nullptr;

    QLabel* m_codeSentText = nullptr;
    QLineEdit* m_codeField = nullptr;
    QLabel* m_codeError = nullptr;
    ui::MainButton* m_verifyButton = nullptr;
    QPushButton* m_backToEmailButton = nullptr;

    QPushButton* m_privacyButton = nullptr;
    QPushButton* m_termsButton = nullptr;
};

}  // namespace deskhand
