// Pictures of the sign-in screen in its states, each reached the way a user reaches it, against
// the local Relay service: the e-mail form, the e-mail form with an error, the registration form
// with its error box, the code form (also with an error) and a busy main button.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <memory>

#include "core/account/account_state.h"
#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/relay/relay_channel.h"
#include "core/relay/service_clients.h"
#include "core/screens/sign_in_screen.h"
#include "core/startup/settings.h"
#include "core/ui/style.h"
#include "tests/screenshots/shot_support.h"
#include "tests/support/event_loop.h"
#include "tests/support/local_relay.h"

namespace {

using deskhand::AccountState;
using deskhand::SignInScreen;
using deskhand::testing::runTask;
using deskhand::testing::waitUntil;

// One screen in a window of its own, as the gate shows it.
class Shot {
public:
    explicit Shot(AccountState& account)
        : m_screen(std::make_unique<SignInScreen>(account, deskhand::Settings::kDefaultLegalUrl)) {
        m_screen->resize(480, 640);
        m_screen->show();
        QApplication::setActiveWindow(m_screen.get());
        waitUntil([&] { return m_screen->isActiveWindow(); }, std::chrono::seconds(5));
    }
    SignInScreen& screen() { return *m_screen; }

    void type(const char* objectName, const QString& text) {
        auto* field = m_screen->findChild<QLineEdit*>(QString::fromLatin1(objectName));
        field->setFocus();
        field->setText(text);
    }
    void click(const char* objectName) {
        m_screen->findChild<QPushButton*>(QString::fromLatin1(objectName))->click();
    }
    bool save(const char* name) {
        return deskhand::shots::save(*m_screen, QString::fromLatin1(name));
    }

private:
    std::unique_ptr<SignInScreen> m_screen;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    deskhand::ui::applyApplicationLook(app);
    deskhand::shots::setOutputFolder(argc > 1 ? QString::fromLocal8Bit(argv[1])
                                              : QStringLiteral("."));

    deskhand::testing::LocalRelay relay;
    relay.addAccount("ada@example.com", "Ada");
    deskhand::RelayChannel::instance().configure(relay.address());
    deskhand::SessionStore::instance().setBackendForTesting(
        std::make_unique<deskhand::MemorySessionBackend>());
    runTask(deskhand::SessionStore::instance().open());
    auto account = std::make_unique<AccountState>();
    runTask(account->initialise());
    const auto idle = [&] { return waitUntil([&] { return !account->isLoading(); }); };
    bool ok = true;

    {
        Shot shot(*account);
        ok &= shot.save("signin_email");

        // The button while its request is on its way (the relay holds the answer back).
        relay.delay("/veltra.auth.AuthService/SignIn", std::chrono::seconds(3));
        shot.type("emailField", QStringLiteral("ada@example.com"));
        shot.click("continueButton");
        ok &= shot.save("signin_busy");
        idle();
        relay.clearFaults();
        ok &= shot.save("signin_code_sent");

        shot.type("codeField", QStringLiteral("123 456"));
        shot.click("verifyButton");
        idle();
        ok &= shot.save("signin_code_error");
    }
    {
        Shot shot(*account);
        shot.type("emailField", QStringLiteral("new@example.com"));
        shot.click("continueButton");
        idle();
        shot.type("registrationEmailField", QStringLiteral("ada@example.com"));
        shot.type("displayNameField", QStringLiteral("Ada Lovelace"));
        shot.click("signUpButton");
        idle();
        ok &= shot.save("signin_registration_error");
    }
    {
        // Signed in, then the relay stops accepting the session: the gate shows a new screen.
        runTask(account->signOut());
        runTask(deskhand::SessionStore::instance().saveToken(
            relay.issueToken("ada@example.com", veltra::auth::CLIENT_TYPE_DESKHAND)));
        runTask(account->initialise());
        relay.failNext("/veltra.keypad.KeypadService/GetConfig", 16);
        deskhand::KeypadServiceClient keypad;
        runTask(keypad.GetConfig(veltra::keypad::GetConfigRequest()));
        waitUntil([&] { return !account->user().has_value(); });
        Shot shot(*account);
        ok &= shot.save("signin_email_error");
    }
    account.reset();
    deskhand::testing::drainEvents();
    return ok ? 0 : 1;
}
