// The sign-in screen driven as a user drives it (typing, clicking, Tab and Space) against the
// local Relay service over TLS on loopback: the three forms, their transitions, trimming,
// loading and error states, the legal row and the keyboard path.
#include "core/screens/sign_in_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/account/account_state.h"
#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/platform/scheduler.h"
#include "core/platform/url_opener.h"
#include "core/relay/relay_channel.h"
#include "core/relay/service_clients.h"
#include "core/ui/activity_indicator.h"
#include "tests/support/contrast.h"
#include "tests/support/event_loop.h"
#include "tests/support/local_relay.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of
// QString. These macros open that namespace when Qt is built with one and expand to nothing
// otherwise.
QT_BEGIN_NAMESPACE
// Readable values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using deskhand::AccountState;
using deskhand::AuthStep;
using deskhand::AuthTab;
using deskhand::SignInScreen;
using deskhand::UrlOpener;
using deskhand::UrlOpenMode;
using deskhand::testing::drainEvents;
using deskhand::testing::LocalRelay;
using deskhand::testing::runTask;
using deskhand::testing::waitUntil;

// These constants name the relay call that LocalRelay::failNext should make fail. SignIn is the
// call that asks for a mailed code, both from Continue and after a registration; SignInVerify
// checks the code.
constexpr char kSignIn[] = "/veltra.auth.AuthService/SignIn";
constexpr char kSignInVerify[] = "/veltra.auth.AuthService/SignInVerify";
constexpr char kGetConfig[] = "/veltra.keypad.KeypadService/GetConfig";
// Handed to each screen the fixture builds. The .test domain is reserved and RecordingOpener only
// notes the address, so no page is opened.
constexpr char kLegalUrl[] = "https://legal.example.test/deskhand";

// Compared with both the registration box and the text under the e-mail field, because the same
// account error moves between those two places.
const QString kAlreadyRegistered =
    QStringLiteral("Email already registered. Try signing in instead.");
// kVerifyRows copies this string during static initialisation. Objects in one source file are
// initialised in the order of their definitions, so this one has to stay above that table.
const QString kInvalidCode = QStringLiteral("Invalid verification code. Please try again.");

// A URL launcher that records what it is asked and answers canOpenUrl as told.
class RecordingOpener : public UrlOpener {
public:
    // The question is noted before it is answered, so a refused page still leaves its "can" entry
    // and a test can tell "asked but not opened" from "not asked".
    bool canOpenUrl(const QUrl& url) const override {
        m_calls.push_back(QStringLiteral("can ") + url.toString());
        return m_canOpen;
    }
    // The mode becomes part of the entry: ExternalApplication gives "open <url>", another mode
    // gives "open? <url>". A comparison with the expected list therefore fails on a wrong mode as
    // well as on a wrong address.
    bool openUrl(const QUrl& url, UrlOpenMode mode) override {
        m_calls.push_back((mode == UrlOpenMode::ExternalApplication ? QStringLiteral("open ")
                                                                    : QStringLiteral("open? ")) +
                          url.toString());
        return true;
    }
    void setCanOpen(bool can) { m_canOpen = can; }
    std::vector<QString> calls() const { return m_calls; }

private:
    bool m_canOpen = true;
    // Mutable because canOpenUrl is const in the interface and still has to add its entry.
    mutable std::vector<QString> m_calls;
};

// Whether the middle of the widget's top edge is drawn in the system red.
bool hasRedBorder(QWidget* widget) {
    // Renders the widget off screen and reads a single pixel in row 1, at half the width. The
    // image is measured in device pixels, so the middle stays the middle on a scaled display.
    const QImage image = widget->grab().toImage();
    const QColor edge = image.pixelColor(image.width() / 2, 1);
    // Red has to be strong and the other two channels weak. A pixel of (255, 59, 48) passes, while
    // white (255, 255, 255) has enough red but fails on green, and a grey edge fails too.
    return edge.red() > 220 && edge.green() < 110 && edge.blue() < 110;
}

// Gives each test its own relay, account state and URL opener, and points the process-wide
// RelayChannel, SessionStore and UrlOpener at them. Tests drive the screen through type() and
// click(), wait with settle(), and read the result back through showing(), errorUnder() and
// errorBox(). The screen is not built here: openScreen() or one of the reach helpers does that,
// and m_screen is null until then.
class SignInScreenTest : public ::testing::Test {
protected:
    // The order matters: the relay has to exist before the channel can take its address, and the
    // channel and the session store have to be ready before the account state initialises from
    // them.
    void SetUp() override {
        m_relay = std::make_unique<LocalRelay>();
        deskhand::RelayChannel::instance().resetForTesting();
        deskhand::RelayChannel::instance().configure(m_relay->address());
        // A new in-memory backend is installed before open(), so the store opens on it and not on
        // whatever backend it held before.
        deskhand::SessionStore::instance().setBackendForTesting(
            std::make_unique<deskhand::MemorySessionBackend>());
        runTask(deskhand::SessionStore::instance().open());
        m_account = std::make_unique<AccountState>();
        m_account->addListener([this] {
            // Counts only the change from idle to loading, since the listener may be called
            // several times during one request. Notifications with loading true, true, false, true
            // add 2, not 3. Two requests with no idle notification between them would count as
            // one.
            if (m_account->isLoading() && !m_wasLoading)
                ++m_requests;
            m_wasLoading = m_account->isLoading();
        });
        runTask(m_account->initialise());
        UrlOpener::setInstance(&m_opener);
    }

    void TearDown() override {
        // The screen was built on a reference to the account state, so it goes first. The opener
        // is then taken out of the global slot because it is a member of this fixture and dies
        // with it.
        m_screen.reset();
        UrlOpener::setInstance(nullptr);
        // Let requests still in flight end before their account state goes.
        waitUntil([&] { return !m_account->isLoading(); });
        // The relay is stopped last, after the account state is gone and the events still queued
        // have run, so none of them meets a relay that has already been destroyed.
        m_account.reset();
        drainEvents();
        m_relay.reset();
    }

    // A new screen, as the gate shows it: in a window of its own, active, at the program's size.
    SignInScreen& openScreen() {
        // Destroys the old screen before the new one is built. With the assignment alone, the new
        // screen would be constructed while the old one was still alive and listening to the same
        // account state.
        m_screen.reset();
        m_screen = std::make_unique<SignInScreen>(*m_account, kLegalUrl);
        m_screen->resize(480, 640);
        m_screen->show();
        QApplication::setActiveWindow(m_screen.get());
        // Focus checks and key events rely on an active window; without one
        // QApplication::focusWidget() can be null. This is EXPECT and not ASSERT because ASSERT
        // cannot be used in a function that returns a value.
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_screen.get()));
        return *m_screen;
    }

    // Valid only after openScreen(), and only until the next openScreen() or m_screen.reset(); a
    // reference kept across either one dangles.
    SignInScreen& screen() { return *m_screen; }
    LocalRelay& relay() { return *m_relay; }
    AccountState& account() { return *m_account; }

    // The one visible widget of the screen with this accessible name (null when there is none).
    template <class W = QWidget>
    W* shown(const QString& name) {
        // Visibility is what makes a name unique. The e-mail form and the registration form each
        // have a field named "Email", and only the one on the current form is visible. The loop
        // goes on after a match so that a second visible widget with the same name is reported.
        W* found = nullptr;
        for (W* widget : m_screen->findChildren<W*>()) {
            if (widget->accessibleName() == name && widget->isVisible()) {
                EXPECT_EQ(found, nullptr) << "two visible widgets named " << name.toStdString();
                found = widget;
            }
        }
        return found;
    }
    QLineEdit* field(const QString& name) { return shown<QLineEdit>(name); }
    QPushButton* button(const QString& name) { return shown<QPushButton>(name); }
    template <class W>
    W* named(const char* objectName) {
        // Unlike shown(), this looks up the object name and also finds hidden widgets, so it can
        // inspect a field on a form that is not on show.
        return m_screen->findChild<W*>(QString::fromLatin1(objectName));
    }
    QWidget* focused() const { return QApplication::focusWidget(); }

    void type(const QString& fieldName, const QString& text) {
        // Selecting the old text first makes the typed text replace it. An empty text sends no key
        // at all, so it leaves the field as it was instead of clearing it. A failed ASSERT leaves
        // only this helper; the calling test goes on.
        QLineEdit* f = field(fieldName);
        ASSERT_NE(f, nullptr) << fieldName.toStdString();
        f->setFocus();
        f->selectAll();
        QTest::keyClicks(f, text);
    }
    void click(const QString& buttonName) {
        // Finds the button by accessible name, which stays the same while a request blanks the
        // button's text. The click is delivered before this returns, so a test can check the
        // loading state on the next line.
        QPushButton* b = button(buttonName);
        ASSERT_NE(b, nullptr) << buttonName.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Runs the event loop until no request is in flight.
    void settle() {
        // Returns at once when nothing is loading, so it cannot stand in for waiting on a new
        // form. Tests that expect a change of form wait for the tab or step first and call this
        // afterwards. The final drain lets events queued by the last answer run.
        ASSERT_TRUE(waitUntil([&] { return !m_account->isLoading(); }));
        drainEvents();
    }

    // The error text shown under the e-mail or code field (none when hidden).
    std::optional<QString> errorUnder(const char* objectName) {
        // A name that matches no label gives the same nullopt as a hidden label, so an expectation
        // of "no error" depends on the object name being spelled right.
        auto* label = named<QLabel>(objectName);
        if (!label || !label->isVisible())
            return std::nullopt;
        return label->text();
    }
    std::optional<QString> errorBox() {
        // The frame decides whether there is an error; the label inside it only supplies the text.
        auto* box = named<QFrame>("registrationErrorBox");
        if (!box || !box->isVisible())
            return std::nullopt;
        return named<QLabel>("registrationError")->text();
    }
    bool showing(AuthTab tab, AuthStep step) {
        // The step is tested before the tab because both tabs share one code form. For example,
        // signUp with codeSent looks for "codeForm", while signUp with initial looks for
        // "registrationForm".
        const char* form = step == AuthStep::codeSent ? "codeForm"
                           : tab == AuthTab::signIn   ? "emailForm"
                                                      : "registrationForm";
        auto* page = m_screen->findChild<QWidget*>(QString::fromLatin1(form));
        // Checks the screen's reported state and the form that is really visible, so a state
        // change that did not switch the page fails here.
        return m_screen->tab() == tab && m_screen->step() == step && page && page->isVisible();
    }

    // From a new screen to the code form for an existing account, through the e-mail form.
    void reachCodeForm(const QString& email) {
        // The address must have been added to the relay beforehand. For an unknown one Continue
        // leads to the registration form, and the wait for codeSent runs into its time limit.
        openScreen();
        type(QStringLiteral("Email"), email);
        click(QStringLiteral("Continue"));
        ASSERT_TRUE(waitUntil([&] { return screen().step() == AuthStep::codeSent; }));
        settle();
    }
    // From a new screen to the registration form for an address without an account.
    void reachRegistrationForm(const QString& email) {
        // Continue opens the registration form whenever no code was sent, not just for unknown
        // addresses, so the failure table uses this helper for a known address too.
        openScreen();
        type(QStringLiteral("Email"), email);
        click(QStringLiteral("Continue"));
        ASSERT_TRUE(waitUntil([&] { return screen().tab() == AuthTab::signUp; }));
        settle();
    }

    // Declared from the most depended on to the most dependent. Members are destroyed in reverse
    // order, so the screen would still go before its account state, and that before the relay, if
    // TearDown had not already reset them.
    std::unique_ptr<LocalRelay> m_relay;
    std::unique_ptr<AccountState> m_account;
    std::unique_ptr<SignInScreen> m_screen;
    RecordingOpener m_opener;
    int m_requests = 0;  // requests the account state started
    bool m_wasLoading = false;
};

// ---- the forms and their transitions ----------------------------------------------------

TEST_F(SignInScreenTest, StartsOnTheEmailFormWithItsTextsAndTheLegalRow) {
    // No request is made in this test: it pins down what a fresh screen shows before the user does
    // something, including that the e-mail field has the focus without a click.
    openScreen();

    EXPECT_TRUE(showing(AuthTab::signIn, AuthStep::initial));
    EXPECT_NE(shown(QStringLiteral("Deskhand logo")), nullptr);
    EXPECT_EQ(named<QLabel>("emailTitle")->text(), QStringLiteral("Enter your email"));
    EXPECT_EQ(named<QLabel>("emailDescription")->text(),
              QStringLiteral("Enter the same one that you used on the iOS app. Once you're done "
                             "here, you will stay signed in, and everything will connect \u2014 "
                             "automatically + wirelessly."));
    ASSERT_NE(field(QStringLiteral("Email")), nullptr);
    EXPECT_EQ(field(QStringLiteral("Email"))->placeholderText(), QStringLiteral("Email"));
    EXPECT_TRUE(field(QStringLiteral("Email"))->text().isEmpty());
    EXPECT_NE(button(QStringLiteral("Continue")), nullptr);
    EXPECT_NE(button(QStringLiteral("Privacy Policy")), nullptr);
    EXPECT_NE(button(QStringLiteral("Terms of Service")), nullptr);
    EXPECT_EQ(named<QLabel>("legalSeparator")->text(), QStringLiteral(" \u2022 "));
    EXPECT_FALSE(errorUnder("emailError").has_value());
    EXPECT_FALSE(hasRedBorder(field(QStringLiteral("Email"))));
    EXPECT_EQ(focused(), field(QStringLiteral("Email")));
}

// The typed text has two spaces in front and a space plus a no-break space (U+00A0) behind. The
// account exists only under the bare address, so reaching the code form already shows that the
// request was trimmed; the last check shows that the field itself was not.
TEST_F(SignInScreenTest, AddressIsSentTrimmedAndTheFieldKeepsItsSpaces) {
    relay().addAccount("ada@example.com", "Ada");
    reachCodeForm(QStringLiteral("  ada@example.com \u00a0"));

    EXPECT_TRUE(showing(AuthTab::signIn, AuthStep::codeSent));
    EXPECT_EQ(screen().codeEmail(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(named<QLabel>("codeSentText")->text(),
              QStringLiteral("We sent a verification code to\nada@example.com"));
    EXPECT_TRUE(relay().mailboxCode("ada@example.com").has_value());
    // No logo and no legal row on the code form.
    EXPECT_EQ(shown(QStringLiteral("Deskhand logo")), nullptr);
    EXPECT_EQ(button(QStringLiteral("Privacy Policy")), nullptr);

    // Back to Email keeps the tab: the e-mail form again, with what the user typed.
    click(QStringLiteral("Back to Email"));
    EXPECT_TRUE(showing(AuthTab::signIn, AuthStep::initial));
    EXPECT_EQ(field(QStringLiteral("Email"))->text(), QStringLiteral("  ada@example.com \u00a0"));
}

// The label text carries zero-width spaces (U+200B) as places to break a word that has no blanks.
// The accessible name leaves them out, so a screen reader gets the plain address.
TEST_F(SignInScreenTest, LongAddressWrapsOnTheCodeFormInsteadOfBeingCutOff) {
    const std::string address =
        "a.rather.long.local.part.for.wrapping@mail.subdomain.example-company.com";
    relay().addAccount(address, "Long");
    reachCodeForm(QString::fromStdString(address));

    auto* sentence = named<QLabel>("codeSentText");
    EXPECT_EQ(sentence->accessibleName(),
              QStringLiteral("We sent a verification code to\n") + QString::fromStdString(address));
    // The label's minimum width is the widest piece it cannot break. If that exceeded the code
    // field, the label would push the form wider or be cut off.
    EXPECT_LE(sentence->minimumSizeHint().width(), named<QLineEdit>("codeField")->width());
    // text() returns a copy, so removing the zero-width spaces here does not change the label.
    // What remains must equal the accessible name exactly.
    EXPECT_EQ(sentence->text().remove(QChar(0x200B)), sentence->accessibleName());
}

// An unknown address is a normal way into registration and not an error, so both the box and the
// account's error text have to be empty.
TEST_F(SignInScreenTest, UnknownAddressShowsTheRegistrationFormWithTheSameAddress) {
    reachRegistrationForm(QStringLiteral("nobody@example.com"));

    EXPECT_TRUE(showing(AuthTab::signUp, AuthStep::initial));
    EXPECT_EQ(named<QLabel>("registrationTitle")->text(),
              QStringLiteral("Let's get you registered"));
    EXPECT_EQ(field(QStringLiteral("Email"))->text(), QStringLiteral("nobody@example.com"));
    EXPECT_EQ(field(QStringLiteral("Email"))->objectName(),
              QStringLiteral("registrationEmailField"));
    EXPECT_NE(field(QStringLiteral("Display Name")), nullptr);
    EXPECT_FALSE(errorBox().has_value());
    EXPECT_FALSE(account().errorText().has_value());
    EXPECT_EQ(focused(), field(QStringLiteral("Email")));

    // One value behind both forms: an edit here shows on the e-mail form after "Back".
    type(QStringLiteral("Email"), QStringLiteral("other@example.com"));
    click(QStringLiteral("Back"));
    EXPECT_TRUE(showing(AuthTab::signIn, AuthStep::initial));
    EXPECT_EQ(field(QStringLiteral("Email"))->text(), QStringLiteral("other@example.com"));
}

// The first address is mistyped ("exampl.com") so that Continue finds no account and opens
// registration. Only then is it changed to the registered one, which makes Sign Up the step that
// is refused.
TEST_F(SignInScreenTest, ExistingAddressShowsTheBoxAndBackShowsTheTextUnderTheField) {
    relay().addAccount("taken@example.com", "Taken");
    reachRegistrationForm(QStringLiteral("taken@exampl.com"));
    type(QStringLiteral("Email"), QStringLiteral("taken@example.com"));
    type(QStringLiteral("Display Name"), QStringLiteral("Someone"));

    click(QStringLiteral("Sign Up"));
    settle();

    EXPECT_TRUE(showing(AuthTab::signUp, AuthStep::initial));
    EXPECT_EQ(errorBox(), kAlreadyRegistered);
    EXPECT_EQ(named<QFrame>("registrationErrorBox")->width(),
              field(QStringLiteral("Email"))->width());
    // Sign Up asks for a code only after a successful registration, so a refused one must leave
    // the mailbox empty.
    EXPECT_FALSE(relay().mailboxCode("taken@example.com").has_value());

    click(QStringLiteral("Back"));
    EXPECT_TRUE(showing(AuthTab::signIn, AuthStep::initial));
    EXPECT_EQ(errorUnder("emailError"), kAlreadyRegistered);
    EXPECT_TRUE(hasRedBorder(field(QStringLiteral("Email"))));
    EXPECT_EQ(field(QStringLiteral("Email"))->text(), QStringLiteral("taken@example.com"));
}

// The same error text is drawn on two backgrounds, the box and the plain form, so its contrast is
// measured once in each place. The ASSERT before each measurement makes sure the label is showing
// the error at that moment.
TEST_F(SignInScreenTest, ErrorTextsAreReadableOnTheBackgroundsTheyAreDrawnOn) {
    relay().addAccount("taken@example.com", "Taken");
    reachRegistrationForm(QStringLiteral("taken@exampl.com"));
    type(QStringLiteral("Email"), QStringLiteral("taken@example.com"));
    type(QStringLiteral("Display Name"), QStringLiteral("Someone"));
    click(QStringLiteral("Sign Up"));
    settle();
    ASSERT_EQ(errorBox(), kAlreadyRegistered);
    EXPECT_GE(deskhand::testing::textContrast(named<QLabel>("registrationError")),
              deskhand::testing::kMinimumTextContrast)
        << "in the error box";

    click(QStringLiteral("Back"));
    ASSERT_EQ(errorUnder("emailError"), kAlreadyRegistered);
    EXPECT_GE(deskhand::testing::textContrast(named<QLabel>("emailError")),
              deskhand::testing::kMinimumTextContrast)
        << "under the field";
}

// Goes forward to the code form and back again. The tab must still be signUp afterwards, and the
// name field must keep the spaces the user typed around "Newcomer".
TEST_F(SignInScreenTest, RegisteringNamesTheAddressAndBackToEmailReturnsToRegistration) {
    reachRegistrationForm(QStringLiteral("new@example.com"));
    type(QStringLiteral("Display Name"), QStringLiteral("  Newcomer  "));

    click(QStringLiteral("Sign Up"));
    ASSERT_TRUE(waitUntil([&] { return screen().step() == AuthStep::codeSent; }));
    settle();

    EXPECT_TRUE(showing(AuthTab::signUp, AuthStep::codeSent));
    EXPECT_EQ(named<QLabel>("codeSentText")->text(),
              QStringLiteral("We sent a verification code to\nnew@example.com"));
    EXPECT_EQ(named<QLabel>("codeTitle")->text(), QStringLiteral("Check your email"));
    ASSERT_TRUE(relay().mailboxCode("new@example.com").has_value());
    EXPECT_EQ(focused(), field(QStringLiteral("Verification Code")));

    // A wrong code first, so there is an error to clear.
    type(QStringLiteral("Verification Code"), QStringLiteral("000000"));
    click(QStringLiteral("Verify Code"));
    settle();
    ASSERT_EQ(errorUnder("codeError"), kInvalidCode);

    click(QStringLiteral("Back to Email"));

    EXPECT_TRUE(showing(AuthTab::signUp, AuthStep::initial));
    EXPECT_FALSE(errorBox().has_value());
    EXPECT_FALSE(account().errorText().has_value());
    EXPECT_EQ(field(QStringLiteral("Email"))->text(), QStringLiteral("new@example.com"));
    EXPECT_EQ(field(QStringLiteral("Display Name"))->text(), QStringLiteral("  Newcomer  "));
    // The code form is hidden by now, so the field is looked up by object name; field() would
    // return null.
    QLineEdit* code = named<QLineEdit>("codeField");
    EXPECT_TRUE(code->text().isEmpty());
    EXPECT_FALSE(code->hasSelectedText());
}

// Sign Up makes two calls in a row, the registration and then SignIn for the code. Here the first
// succeeds and the second fails, and the user still lands on the code form because the account
// exists by then.
TEST_F(SignInScreenTest, RegisteredButNoCodeSentShowsTheCodeFormWithTheText) {
    reachRegistrationForm(QStringLiteral("new@example.com"));
    type(QStringLiteral("Display Name"), QStringLiteral("Newcomer"));
    // Set only after the registration form is open. Continue also calls SignIn, so a fault set
    // earlier would be used up there and not by the request that follows the registration.
    relay().failNext(kSignIn, 8, "Too many codes today");

    click(QStringLiteral("Sign Up"));
    ASSERT_TRUE(waitUntil([&] { return screen().step() == AuthStep::codeSent; }));
    settle();

    EXPECT_TRUE(showing(AuthTab::signUp, AuthStep::codeSent));
    EXPECT_EQ(errorUnder("codeError"), QStringLiteral("Too many codes today"));
    EXPECT_EQ(screen().codeEmail(), QStringLiteral("new@example.com"));
}

// The whole path for an existing account: the relay mails a code, the test reads it from the
// mailbox, and verifying it gives the account state a user.
TEST_F(SignInScreenTest, SignInWithTheMailedCodeSignsTheAccountIn) {
    relay().addAccount("ada@example.com", "Ada");
    reachCodeForm(QStringLiteral("ada@example.com"));
    const auto code = relay().mailboxCode("ada@example.com");
    ASSERT_TRUE(code.has_value());

    type(QStringLiteral("Verification Code"), QString::fromStdString(*code));
    click(QStringLiteral("Verify Code"));
    settle();

    ASSERT_TRUE(account().user().has_value());
    EXPECT_EQ(account().user()->email(), "ada@example.com");
    EXPECT_FALSE(account().errorText().has_value());
    // The gate replaces the screen; the screen itself stays where it was.
    EXPECT_TRUE(showing(AuthTab::signIn, AuthStep::codeSent));
}

// ---- errors from the relay --------------------------------------------------------------

// Continue that does not send a code: the registration form, with the account state's text
// (if any) in its box.
struct ContinueRow {
    // Becomes the last part of the test name, so it has to be unique within the table and made of
    // letters, digits and underscores only.
    const char* name;
    const char* typed;
    int faultCode;  // 0: no fault injected; -1: the relay is not running
    const char* faultMessage;
    // nullopt means the box must stay hidden, which is not the same as a box with empty text.
    std::optional<QString> boxText;
};

class ContinueFailureTest : public SignInScreenTest,
                            public ::testing::WithParamInterface<ContinueRow> {};

TEST_P(ContinueFailureTest, ShowsTheRegistrationFormWithTheText) {
    const ContinueRow& row = GetParam();
    relay().addAccount("known@example.com", "Known");
    if (row.faultCode > 0)
        relay().failNext(kSignIn, row.faultCode, row.faultMessage);
    // With the relay down the request waits for a connection until its time limit, on the
    // program's clock: a manual one here, whose limit runs out as soon as it is set.
    deskhand::ManualScheduler clock;
    // A real Qt timer that lets the manual clock run its next entry every 10 ms once started. The
    // time limit is thus reached while waitUntil runs the event loop, without waiting for its real
    // length.
    QTimer runOut;
    if (row.faultCode < 0) {
        relay().stop();
        deskhand::Scheduler::setInstance(&clock);
        QObject::connect(&runOut, &QTimer::timeout, &runOut, [&clock] { clock.runNext(); });
        runOut.start(10);
    }
    // Puts the default scheduler back when the test body ends, on whichever path. It is declared
    // after the clock and the timer and is therefore destroyed before them, so the global slot
    // does not point at a dead clock.
    struct Restore {
        bool active;
        ~Restore() {
            if (active)
                deskhand::Scheduler::setInstance(nullptr);
        }
    } restore{row.faultCode < 0};

    reachRegistrationForm(QString::fromUtf8(row.typed));

    EXPECT_TRUE(showing(AuthTab::signUp, AuthStep::initial));
    EXPECT_EQ(field(QStringLiteral("Email"))->text(), QString::fromUtf8(row.typed));
    EXPECT_EQ(errorBox(), row.boxText);
    // The count starts at 0 for each test, so this shows that one click on Continue starts one
    // request and that a failure is not followed by a second.
    EXPECT_EQ(m_requests, 1);
}

// A fault with a message shows that message; the same kind of fault with an empty message falls
// back to a fixed text, as "relay_no_message" shows. An address that is merely unknown shows no
// box.
const ContinueRow kContinueRows[] = {
    {"unknown_address", "nobody@example.com", 0, "", std::nullopt},
    {"invalid_address", "not an address", 0, "",
     QStringLiteral("Invalid email, please try again.")},
    {"relay_message", "known@example.com", 8, "Too many codes today",
     QStringLiteral("Too many codes today")},
    {"relay_no_message", "known@example.com", 13, "",
     QStringLiteral("Failed to send code. Please try again.")},
    {"relay_down", "known@example.com", -1, "",
     QStringLiteral("Network error. Please check your connection.")},
};

// The lambda turns each row's name into the test's suffix, for example
// Table/ContinueFailureTest.ShowsTheRegistrationFormWithTheText/relay_down, so a single row can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, ContinueFailureTest, ::testing::ValuesIn(kContinueRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Verify that does not sign in: the code form stays, with the text under the field, the code
// kept and the button usable again.
struct VerifyRow {
    // Used as the suffix of the test name, with the same limits as in ContinueRow.
    const char* name;
    bool wrongCode;
    // How far the relay's clock moves between mailing the code and checking it; zero leaves the
    // code fresh.
    std::chrono::minutes clockAdvance;
    int faultCode;  // on SignInVerify; 0: none
    const char* faultMessage;
    QString text;
};

class VerifyFailureTest : public SignInScreenTest,
                          public ::testing::WithParamInterface<VerifyRow> {};

// The code is mailed inside reachCodeForm, so the clock is moved and the fault set after it. Done
// earlier, the advance would not age the code.
TEST_P(VerifyFailureTest, KeepsTheCodeAndShowsTheTextUnderTheField) {
    const VerifyRow& row = GetParam();
    relay().addAccount("ada@example.com", "Ada");
    reachCodeForm(QStringLiteral("ada@example.com"));
    std::string code = relay().mailboxCode("ada@example.com").value_or("");
    ASSERT_FALSE(code.empty());
    // Picks a code sure to differ from the mailed one: normally 111111, but 222222 when the relay
    // happened to mail 111111.
    if (row.wrongCode)
        code = code == "111111" ? "222222" : "111111";
    relay().advanceClock(row.clockAdvance);
    if (row.faultCode != 0)
        relay().failNext(kSignInVerify, row.faultCode, row.faultMessage);
    // The trailing space makes the later comparison strict: the field must still hold exactly what
    // was typed, not a trimmed copy.
    const QString typed = QString::fromStdString(code) + QStringLiteral(" ");

    type(QStringLiteral("Verification Code"), typed);
    click(QStringLiteral("Verify Code"));
    settle();

    EXPECT_TRUE(showing(AuthTab::signIn, AuthStep::codeSent));
    EXPECT_EQ(errorUnder("codeError"), row.text);
    EXPECT_TRUE(hasRedBorder(field(QStringLiteral("Verification Code"))));
    EXPECT_EQ(field(QStringLiteral("Verification Code"))->text(), typed);
    EXPECT_TRUE(button(QStringLiteral("Verify Code"))->isEnabled());
    EXPECT_EQ(button(QStringLiteral("Verify Code"))->text(), QStringLiteral("Verify Code"));
    EXPECT_FALSE(account().user().has_value());
}

// Only the first row types a wrong code. The second types the right one 11 minutes too late, and
// the third types the right one but has the call itself fail with a message.
const VerifyRow kVerifyRows[] = {
    {"wrong_code", true, std::chrono::minutes(0), 0, "", kInvalidCode},
    {"expired_code", false, std::chrono::minutes(11), 0, "",
     QStringLiteral("Verification code expired. Please request a new one.")},
    {"relay_message", false, std::chrono::minutes(0), 9, "Too many attempts",
     QStringLiteral("Too many attempts")},
};

INSTANTIATE_TEST_SUITE_P(Table, VerifyFailureTest, ::testing::ValuesIn(kVerifyRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The failure happens before the screen exists, so the screen has to pick up the account's error
// when it is built and not only when it is told of a change.
TEST_F(SignInScreenTest, AfterAnAuthenticationFailureANewScreenShowsItUntilTheNextRequest) {
    // Signed in from a stored session; then the relay rejects the token on another call.
    relay().addAccount("ada@example.com", "Ada");
    // Saves a token issued by the relay and initialises again. SetUp already initialised once on
    // an empty store, so this second run is what signs the account in.
    runTask(deskhand::SessionStore::instance().saveToken(
        relay().issueToken("ada@example.com", veltra::auth::CLIENT_TYPE_DESKHAND)));
    runTask(account().initialise());
    ASSERT_TRUE(account().user().has_value());
    // Set after initialise() has finished, so the fault hits the keypad call and not the sign-in.
    // The result of that call is ignored; what matters is its effect on the account state.
    relay().failNext(kGetConfig, 16);
    deskhand::KeypadServiceClient keypad;
    runTask(keypad.GetConfig(veltra::keypad::GetConfigRequest()));
    // The account drops its user some time after the failed call, so the test waits for it.
    // Opening the screen earlier could show it without the error.
    ASSERT_TRUE(waitUntil([&] { return !account().user().has_value(); }));

    openScreen();

    EXPECT_TRUE(showing(AuthTab::signIn, AuthStep::initial));
    EXPECT_EQ(errorUnder("emailError"), QStringLiteral("Authentication failed"));
    EXPECT_TRUE(hasRedBorder(field(QStringLiteral("Email"))));
    EXPECT_TRUE(field(QStringLiteral("Email"))->text().isEmpty());

    type(QStringLiteral("Email"), QStringLiteral("ada@example.com"));
    click(QStringLiteral("Continue"));
    // The request has started: the text and the red border are gone.
    EXPECT_FALSE(errorUnder("emailError").has_value());
    EXPECT_FALSE(hasRedBorder(field(QStringLiteral("Email"))));
    settle();
    EXPECT_TRUE(showing(AuthTab::signIn, AuthStep::codeSent));
}

// ---- what does nothing ------------------------------------------------------------------

// Actions that must not send anything: blank input to a button, or Return in a field.
struct NothingRow {
    // field and button in this row are accessible names as the user sees them, not object names,
    // because the test goes through type(), click() and field().
    const char* name;
    AuthTab tab;
    AuthStep step;
    const char* field;  // the field typed into
    const char* typed;
    const char* button;  // pressed afterwards; null: Return in the field instead
};

class NothingSentTest : public SignInScreenTest,
                        public ::testing::WithParamInterface<NothingRow> {};

// Brings up the form the row asks for, then tries the action and expects no new request, the same
// form and the typed text unchanged.
TEST_P(NothingSentTest, MakesNoRequestAndKeepsTheForm) {
    const NothingRow& row = GetParam();
    relay().addAccount("ada@example.com", "Ada");
    if (row.step == AuthStep::codeSent) {
        reachCodeForm(QStringLiteral("ada@example.com"));
    } else if (row.tab == AuthTab::signUp) {
        reachRegistrationForm(QStringLiteral("nobody@example.com"));
        // Fills in the name so that in "sign_up_blank_email" the e-mail is the only blank field.
        // The rows that type into the name field overwrite it.
        type(QStringLiteral("Display Name"), QStringLiteral("Nobody"));
    } else {
        openScreen();
    }
    // Reaching the code or registration form already took a request, so the count is compared with
    // this value and not with 0.
    const int before = m_requests;

    type(QString::fromLatin1(row.field), QString::fromUtf8(row.typed));
    if (row.button) {
        click(QString::fromLatin1(row.button));
    } else {
        // Return and the keypad's Enter are separate key codes in Qt, so both are tried.
        QTest::keyClick(field(QString::fromLatin1(row.field)), Qt::Key_Return);
        QTest::keyClick(field(QString::fromLatin1(row.field)), Qt::Key_Enter);
    }
    // Gives a request that was queued instead of started directly the chance to show up before the
    // count is compared.
    drainEvents();

    EXPECT_EQ(m_requests, before);
    EXPECT_FALSE(account().isLoading());
    EXPECT_TRUE(showing(row.tab, row.step));
    EXPECT_EQ(field(QString::fromLatin1(row.field))->text(), QString::fromUtf8(row.typed));
}

// The blank rows check that spaces alone count as empty, with a no-break space in
// "continue_blank". The Return rows hold usable input, so there the only reason for sending
// nothing is the key itself.
const NothingRow kNothingRows[] = {
    {"continue_empty", AuthTab::signIn, AuthStep::initial, "Email", "", "Continue"},
    {"continue_blank", AuthTab::signIn, AuthStep::initial, "Email", " \u00a0  ", "Continue"},
    {"return_in_email", AuthTab::signIn, AuthStep::initial, "Email", "ada@example.com", nullptr},
    {"sign_up_blank_name", AuthTab::signUp, AuthStep::initial, "Display Name", "   ", "Sign Up"},
    {"sign_up_blank_email", AuthTab::signUp, AuthStep::initial, "Email", "  ", "Sign Up"},
    {"return_in_name", AuthTab::signUp, AuthStep::initial, "Display Name", "Nobody", nullptr},
    {"verify_blank", AuthTab::signIn, AuthStep::codeSent, "Verification Code", "  ", "Verify Code"},
    {"return_in_code", AuthTab::signIn, AuthStep::codeSent, "Verification Code", "123456", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, NothingSentTest, ::testing::ValuesIn(kNothingRows),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- loading ----------------------------------------------------------------------------

TEST_F(SignInScreenTest, WhileARequestRunsOnlyBackAndTheLegalRowStayEnabled) {
    // The registered address is not the one typed first. "nobody" leads to registration, and "ada"
    // is kept for the later Sign Up that has to be refused, so one test passes through the loading
    // state of three forms.
    relay().addAccount("ada@example.com", "Ada");
    openScreen();
    type(QStringLiteral("Email"), QStringLiteral("nobody@example.com"));

    // The request starts with the click; its answer cannot arrive before the loop runs again.
    click(QStringLiteral("Continue"));
    ASSERT_TRUE(account().isLoading());
    // The pointer is kept across the request so that the same button can be checked before and
    // after. While loading its text is empty, yet its accessible name still says what it does.
    QPushButton* continueButton = named<QPushButton>("continueButton");
    EXPECT_FALSE(named<QLineEdit>("emailField")->isEnabled());
    EXPECT_FALSE(continueButton->isEnabled());
    EXPECT_TRUE(continueButton->text().isEmpty());
    EXPECT_EQ(continueButton->accessibleName(), QStringLiteral("Continue"));
    auto* spinner = continueButton->findChild<deskhand::ui::ActivityIndicator*>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_TRUE(button(QStringLiteral("Privacy Policy"))->isEnabled());
    EXPECT_TRUE(button(QStringLiteral("Terms of Service"))->isEnabled());
    settle();
    EXPECT_TRUE(continueButton->isEnabled());
    EXPECT_EQ(continueButton->text(), QStringLiteral("Continue"));
    EXPECT_FALSE(spinner->isVisible());

    // Registration.
    ASSERT_TRUE(showing(AuthTab::signUp, AuthStep::initial));
    type(QStringLiteral("Email"), QStringLiteral("ada@example.com"));
    type(QStringLiteral("Display Name"), QStringLiteral("Ada"));
    click(QStringLiteral("Sign Up"));
    ASSERT_TRUE(account().isLoading());
    EXPECT_FALSE(named<QLineEdit>("registrationEmailField")->isEnabled());
    EXPECT_FALSE(named<QLineEdit>("displayNameField")->isEnabled());
    EXPECT_FALSE(named<QPushButton>("signUpButton")->isEnabled());
    EXPECT_TRUE(named<QPushButton>("signUpButton")->text().isEmpty());
    EXPECT_TRUE(button(QStringLiteral("Back"))->isEnabled());
    EXPECT_TRUE(button(QStringLiteral("Privacy Policy"))->isEnabled());
    settle();
    ASSERT_EQ(errorBox(), kAlreadyRegistered);
    EXPECT_TRUE(named<QPushButton>("signUpButton")->isEnabled());

    // The code form.
    click(QStringLiteral("Back"));
    click(QStringLiteral("Continue"));
    ASSERT_TRUE(waitUntil([&] { return screen().step() == AuthStep::codeSent; }));
    settle();
    // A code that is refused, so the form stays and its controls can be checked again after the
    // answer.
    type(QStringLiteral("Verification Code"), QStringLiteral("999999"));
    click(QStringLiteral("Verify Code"));
    ASSERT_TRUE(account().isLoading());
    EXPECT_FALSE(named<QLineEdit>("codeField")->isEnabled());
    EXPECT_FALSE(named<QPushButton>("verifyButton")->isEnabled());
    EXPECT_TRUE(named<QPushButton>("verifyButton")->text().isEmpty());
    // Differs from Back on the registration form, which stays enabled during a request: the way
    // back from the code form is closed until the verification has been answered.
    EXPECT_FALSE(named<QPushButton>("backToEmailButton")->isEnabled());
    settle();
    EXPECT_TRUE(named<QPushButton>("backToEmailButton")->isEnabled());
    EXPECT_TRUE(named<QLineEdit>("codeField")->isEnabled());
}

// Sign Up continues in the screen once the registration is answered, by asking for a code. If the
// screen is gone by then, that second step must not run, while the registration itself still
// completes in the account state.
TEST_F(SignInScreenTest, SignUpStopsWhenTheScreenIsRemovedDuringTheWait) {
    reachRegistrationForm(QStringLiteral("new@example.com"));
    type(QStringLiteral("Display Name"), QStringLiteral("Newcomer"));
    click(QStringLiteral("Sign Up"));
    ASSERT_TRUE(account().isLoading());
    // Read after the click, so it already includes the registration. A follow-up request for a
    // code would raise the count above it.
    const int requestsSoFar = m_requests;

    // The gate takes the screen away while the registration is on its way.
    m_screen.reset();
    settle();

    // Registered, but no code was asked for afterwards (the sanitizers watch the resumption).
    EXPECT_EQ(m_requests, requestsSoFar);
    EXPECT_FALSE(relay().mailboxCode("new@example.com").has_value());
    EXPECT_FALSE(account().errorText().has_value());
    // A code can be requested for this address only if the relay knows it, so success here proves
    // that the registration went through without the screen.
    EXPECT_TRUE(runTask(account().requestCode("new@example.com")));
}

// Leaves text in the e-mail and code fields of the first screen, then opens another on the same
// account state. Nothing the user typed may be carried over through that shared state.
TEST_F(SignInScreenTest, EachNewScreenStartsOverWithEmptyFields) {
    relay().addAccount("ada@example.com", "Ada");
    reachCodeForm(QStringLiteral("ada@example.com"));
    type(QStringLiteral("Verification Code"), QStringLiteral("12"));

    openScreen();

    EXPECT_TRUE(showing(AuthTab::signIn, AuthStep::initial));
    EXPECT_FALSE(screen().codeEmail().has_value());
    for (const char* name :
         {"emailField", "registrationEmailField", "displayNameField", "codeField"})
        EXPECT_TRUE(named<QLineEdit>(name)->text().isEmpty()) << name;
}

// ---- the code field, the legal row and the keyboard -------------------------------------

TEST_F(SignInScreenTest, CodeFieldTakesDigitsCentredAndWidelySpaced) {
    // The field changes its look with its content: normal type for the placeholder while empty,
    // then larger, centred and spaced once it holds text. Both states are checked on the same
    // field.
    relay().addAccount("ada@example.com", "Ada");
    reachCodeForm(QStringLiteral("ada@example.com"));
    QLineEdit* code = field(QStringLiteral("Verification Code"));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->placeholderText(), QStringLiteral("Verification Code"));
    EXPECT_TRUE(code->inputMethodHints() & Qt::ImhDigitsOnly);
    // The placeholder shows in the normal type, where a focused field can show it.
    EXPECT_EQ(code->font().letterSpacing(), 0);
    EXPECT_FALSE(code->alignment() & Qt::AlignHCenter);

    // Letters and the hyphen are dropped and the space is kept, so "12ab 3-4" becomes "12 34".
    // Keeping spaces is also what lets the failure table type a code with one behind it.
    QTest::keyClicks(code, QStringLiteral("12ab 3-4"));

    EXPECT_EQ(code->text(), QStringLiteral("12 34"));
    EXPECT_TRUE(code->alignment() & Qt::AlignHCenter);
    EXPECT_GE(code->font().letterSpacing(), 4);
    EXPECT_GT(code->font().pointSizeF(), named<QLineEdit>("emailField")->font().pointSizeF());
}

// Each click has to ask first and then open, in that order, which gives "can, open" per button.
// After setCanOpen(false) a click adds only "can", so the list ends in two of them.
TEST_F(SignInScreenTest, BothLegalButtonsOpenTheLegalPageOnlyWhenItCanBeOpened) {
    openScreen();
    const QString can = QStringLiteral("can ") + QString::fromLatin1(kLegalUrl);
    const QString open = QStringLiteral("open ") + QString::fromLatin1(kLegalUrl);

    click(QStringLiteral("Privacy Policy"));
    click(QStringLiteral("Terms of Service"));
    EXPECT_EQ(m_opener.calls(), (std::vector<QString>{can, open, can, open}));

    // A page that cannot be opened: asked, not opened, nothing shown.
    m_opener.setCanOpen(false);
    click(QStringLiteral("Terms of Service"));
    click(QStringLiteral("Privacy Policy"));
    EXPECT_EQ(m_opener.calls(), (std::vector<QString>{can, open, can, open, can, can}));
    EXPECT_FALSE(errorUnder("emailError").has_value());
    EXPECT_TRUE(showing(AuthTab::signIn, AuthStep::initial));
    // Opening the legal page is no business of the relay, so no request may have been counted by
    // now.
    EXPECT_EQ(m_requests, 0);
}

TEST_F(SignInScreenTest, RegisterAndSignInWithTheKeyboardAlone) {
    openScreen();
    // Both helpers look up the focused widget at the moment of the key press. Keys go wherever the
    // focus really is, which is why the focus is asserted before the steps that depend on it.
    auto typeHere = [&](const QString& text) { QTest::keyClicks(focused(), text); };
    auto press = [&](Qt::Key key) { QTest::keyClick(focused(), key); };

    // Tab goes round the e-mail form and its legal row.
    std::vector<QWidget*> visited;
    // Notes the focused widget before each Tab. Four presses visit four widgets, and the fourth
    // one wraps round to the e-mail field, as the check after the list confirms.
    for (int i = 0; i < 4; ++i) {
        visited.push_back(focused());
        press(Qt::Key_Tab);
    }
    EXPECT_EQ(visited, (std::vector<QWidget*>{named<QLineEdit>("emailField"),
                                              named<QPushButton>("continueButton"),
                                              named<QPushButton>("privacyPolicyButton"),
                                              named<QPushButton>("termsOfServiceButton")}));
    ASSERT_EQ(focused(), named<QLineEdit>("emailField"));
    typeHere(QStringLiteral("keys@example.com"));
    press(Qt::Key_Tab);
    ASSERT_EQ(focused(), named<QPushButton>("continueButton"));
    // Space presses the focused button. Return in a field submits nothing, so moving to the button
    // by Tab is the keyboard's way to send the form.
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return screen().tab() == AuthTab::signUp; }));
    settle();

    ASSERT_EQ(focused(), named<QLineEdit>("registrationEmailField"));
    press(Qt::Key_Tab);
    ASSERT_EQ(focused(), named<QLineEdit>("displayNameField"));
    typeHere(QStringLiteral("Keys"));
    press(Qt::Key_Tab);
    ASSERT_EQ(focused(), named<QPushButton>("signUpButton"));
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), named<QPushButton>("backButton"));
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), named<QPushButton>("privacyPolicyButton"));
    // The focus is on Privacy Policy here, so two steps back pass over Back and land on Sign Up.
    press(Qt::Key_Backtab);
    press(Qt::Key_Backtab);
    ASSERT_EQ(focused(), named<QPushButton>("signUpButton"));
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return screen().step() == AuthStep::codeSent; }));
    settle();

    ASSERT_EQ(focused(), named<QLineEdit>("codeField"));
    const auto code = relay().mailboxCode("keys@example.com");
    ASSERT_TRUE(code.has_value());
    typeHere(QString::fromStdString(*code));
    press(Qt::Key_Tab);
    ASSERT_EQ(focused(), named<QPushButton>("verifyButton"));
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), named<QPushButton>("backToEmailButton"));
    press(Qt::Key_Backtab);
    ASSERT_EQ(focused(), named<QPushButton>("verifyButton"));
    press(Qt::Key_Space);
    settle();

    // The name typed by keyboard comes back from the relay with the account, so the registration
    // form's second field is covered as well.
    ASSERT_TRUE(account().user().has_value());
    EXPECT_EQ(account().user()->email(), "keys@example.com");
    EXPECT_EQ(account().user()->display_name(), "Keys");
}

// Disabling a focused button makes Qt move the focus on. The screen has to hold it during the
// request and hand it back afterwards, or a keyboard user would end up on another control.
TEST_F(SignInScreenTest, FocusReturnsToTheButtonAfterAFailedRequest) {
    relay().addAccount("ada@example.com", "Ada");
    reachCodeForm(QStringLiteral("ada@example.com"));
    type(QStringLiteral("Verification Code"), QStringLiteral("1"));
    QTest::keyClick(focused(), Qt::Key_Tab);
    ASSERT_EQ(focused(), named<QPushButton>("verifyButton"));

    // The key starts the request before this returns, so the next check sees the button already
    // disabled while the answer cannot have arrived yet.
    QTest::keyClick(focused(), Qt::Key_Space);
    // While the button is disabled the focus waits on the screen, not on another button.
    EXPECT_EQ(focused(), &screen());
    settle();

    EXPECT_EQ(focused(), named<QPushButton>("verifyButton"));
    EXPECT_EQ(errorUnder("codeError"), kInvalidCode);
}

}  // namespace
