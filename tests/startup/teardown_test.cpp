// The whole root (AppRoot, as the core puts it into the runner's main window) against the local
// Relay service: destroying the window is clean from every page in every state (the test build
// runs under AddressSanitizer, which ends the program at the first bad access).
#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <functional>
#include <optional>
#include <stdexcept>

#include "core/config/editor_draft.h"
#include "core/editor/linked_editor.h"
#include "core/editor/yaml_editor_screen.h"
#include "core/screens/sign_in_screen.h"
#include "core/startup/app_root.h"
#include "core/ui/navigator.h"
#include "runner/main_window.h"
#include "tests/startup/gate_fixture.h"

namespace deskhand::testing {
namespace {

using Page = StartupGate::Page;
using namespace std::chrono_literals;

// Full gRPC method paths, by which the local relay is told which call to delay, count or fail.
constexpr char kAuthedHuman[] = "/veltra.auth.AuthService/AuthedHuman";
constexpr char kGetConfig[] = "/veltra.keypad.KeypadService/GetConfig";
constexpr char kSaveConfig[] = "/veltra.keypad.KeypadService/SaveConfig";
// The text the relay holds at first. Comparing with it tells whether an edit has reached the
// editor or the relay.
constexpr char kStored[] = "buttons:\n  - label: Copy\n    key: cmd+c\n";

// The runner's main window with the root as its central widget, as the core builds it.
class RootWindowTest : public GateTest {
public:
    void SetUp() override {
        GateTest::SetUp();
        // The editor page is linked in, not loaded.
        EditorModule::setInstance(&linkedEditorModule());
        // Done before a test stores anything, so that the account, the relay's configuration and
        // the draft all go by the same address.
        for (auto& c : m_email) {
            if (c == '/')
                c = '.';  // parameterised names
        }
    }
    void TearDown() override {
        // The window goes first, while the relay and the editor module it uses are still there.
        // The restart then brings back a relay that a case has stopped, as GateOffline does.
        m_main.reset();
        drainEvents();
        relay().restart();
        // Only after the window is gone, since an open editor page comes from this module.
        EditorModule::setInstance(nullptr);
        GateTest::TearDown();
    }

    void showRoot() {
        m_main = std::make_unique<MainWindow>();
        m_root = new AppRoot(
            AppRoot::Options{"https://example.com/legal", "https://example.com/docs"}, m_clock);
        // The window takes ownership, so resetting m_main destroys the root as well.
        m_main->setCentralWidget(m_root);
        m_main->show();
    }
    bool waitForRootPage(Page page) {
        return waitUntil([&] { return m_root && m_root->gate().page() == page; });
    }
    template <class T = QWidget>
    T* find(const QString& name) const {
        return m_main->findChild<T*>(name);
    }
    // Takes the last visible button of that name, since hidden pages may have one too. A failed
    // ASSERT leaves this helper alone; the calling test runs on unless it checks for the failure.
    void click(const QString& name) {
        QAbstractButton* found = nullptr;
        for (auto* b : m_main->findChildren<QAbstractButton*>(name)) {
            if (b->isVisible())
                found = b;
        }
        ASSERT_NE(found, nullptr) << name.toStdString();
        found->click();
    }
    // The editor page on top, if any.
    YamlEditorScreen* editorPage() const {
        auto& nav = m_root->navigator();
        // The route name vouches for the type: the static_cast is valid only while kRoute is used
        // for YamlEditorScreen pages alone.
        return nav.topRoute() == QLatin1String(YamlEditorScreen::kRoute)
                   ? static_cast<YamlEditorScreen*>(nav.topPage())
                   : nullptr;
    }
    // The session and the configuration have to be in place before the window is shown, because
    // the root starts restoring the session right away.
    void signedInHome() {
        storeValidSession();
        relay().setKeypadConfig(m_email, kStored);
        showRoot();
        ASSERT_TRUE(waitForRootPage(Page::SignedIn));
    }
    // Pass false to return while the configuration is still being fetched; otherwise the text is
    // loaded on return and can be edited.
    void openEditor(bool waitLoaded = true) {
        click(QStringLiteral("editYamlButton"));
        ASSERT_NE(editorPage(), nullptr);
        if (waitLoaded) {
            ASSERT_TRUE(waitUntil([&] { return !editorPage()->isLoading(); }));
        }
    }
    // The added line keeps the text valid YAML, so a push goes out without the question that
    // broken text raises.
    void edit() { editorPage()->editor()->append(QStringLiteral("extra: true\n")); }
    bool questionShown(const QString& name) {
        return waitUntil([&] {
            auto* box = find<QMessageBox>(name);
            return box && box->isVisible();
        });
    }

    std::unique_ptr<MainWindow> m_main;
    // Turns null by itself when the window takes the root down, which is how the tests see that it
    // is gone.
    QPointer<AppRoot> m_root;
};

// Each page and state the window can be closed in.
struct TeardownCase {
    const char* name;
    // Brings a new fixture into the state. It may fail with ASSERT, so the caller has to look at
    // HasFatalFailure() afterwards.
    std::function<void(RootWindowTest&)> reach;
    // Without it gtest would print the parameter as raw bytes.
    friend void PrintTo(const TeardownCase& c, std::ostream* os) { *os << c.name; }
};

class TeardownTest : public RootWindowTest, public ::testing::WithParamInterface<TeardownCase> {};

TEST_P(TeardownTest, DestroyingTheWindowIsClean) {
    GetParam().reach(*this);
    // A failed ASSERT in reach returns from that function alone, so without this the test would go
    // on from a state it never reached.
    if (HasFatalFailure())
        return;
    m_main.reset();
    // Runs deferred deletions and late replies now, so that one still pointing into the destroyed
    // window is caught here.
    drainEvents();
    // Nothing of the window is left running: no page, no stream (TearDown checks the streams).
    EXPECT_EQ(m_root.isNull(), true);
}

const TeardownCase kTeardownCases[] = {
    {"GatePending",
     [](RootWindowTest& t) {
         t.storeValidSession();
         // Holds the answer back, so the gate is still pending and its call under way when the
         // window goes.
         t.relay().delay(kAuthedHuman, 300ms);
         t.showRoot();
         ASSERT_EQ(t.m_root->gate().page(), Page::Pending);
     }},
    {"GateOffline",
     [](RootWindowTest& t) {
         t.storeValidSession();
         // Stopped before the window is shown, so the stored session can't be checked and the gate
         // ends on its offline page.
         t.relay().stop();
         t.showRoot();
         ASSERT_TRUE(t.callsGiveUpUntil([&] { return t.m_root->gate().page() == Page::Offline; }));
     }},
    {"SignInEmailForm",
     [](RootWindowTest& t) {
         t.showRoot();
         ASSERT_TRUE(t.waitForRootPage(Page::SignedOut));
         t.find<QLineEdit>(QStringLiteral("emailField"))->setText(QStringLiteral("a@b.c"));
     }},
    {"SignInCodeForm",
     [](RootWindowTest& t) {
         // Without an account the same button would lead to the registration form, as in the next
         // case.
         t.ensureAccount();
         t.showRoot();
         ASSERT_TRUE(t.waitForRootPage(Page::SignedOut));
         t.find<QLineEdit>(QStringLiteral("emailField"))
             ->setText(QString::fromStdString(t.m_email));
         t.click(QStringLiteral("continueButton"));
         ASSERT_TRUE(waitUntil([&] {
             auto* s = t.find<SignInScreen>(QStringLiteral("SignInScreen"));
             return s && s->step() == AuthStep::codeSent;
         }));
     }},
    {"SignInRegistrationForm",
     [](RootWindowTest& t) {
         t.showRoot();
         ASSERT_TRUE(t.waitForRootPage(Page::SignedOut));
         t.find<QLineEdit>(QStringLiteral("emailField"))
             ->setText(QStringLiteral("nobody.yet@example.com"));
         t.click(QStringLiteral("continueButton"));
         ASSERT_TRUE(waitUntil([&] {
             auto* s = t.find<SignInScreen>(QStringLiteral("SignInScreen"));
             return s && s->tab() == AuthTab::signUp;
         }));
     }},
    {"HomeConnecting", [](RootWindowTest& t) { t.signedInHome(); }},
    {"HomeConnected",
     [](RootWindowTest& t) {
         t.signedInHome();
         // HomeConnecting skips this wait, so there the window may go before the stream is open.
         ASSERT_TRUE(t.relay().waitForOpenStreams(1));
     }},
    {"EditorLoading",
     [](RootWindowTest& t) {
         t.signedInHome();
         // Set before the editor opens, so its load is still waiting when the window goes.
         t.relay().delay(kGetConfig, 300ms);
         t.openEditor(false);
         ASSERT_TRUE(t.editorPage()->isLoading());
     }},
    {"EditorLoaded",
     [](RootWindowTest& t) {
         t.signedInHome();
         t.openEditor();
     }},
    {"EditorEdited",
     [](RootWindowTest& t) {
         t.signedInHome();
         t.openEditor();
         t.edit();
     }},
    {"EditorPushing",
     [](RootWindowTest& t) {
         t.signedInHome();
         t.openEditor();
         t.edit();
         // Counted before the click, so the wait ends once this push has reached the relay. The
         // delay then keeps it unanswered while the window is destroyed.
         const int before = t.relay().callCount(kSaveConfig);
         t.relay().delay(kSaveConfig, 300ms);
         t.click(QStringLiteral("Push to keypad"));
         ASSERT_TRUE(waitUntil([&] { return t.relay().callCount(kSaveConfig) > before; }));
     }},
    {"EditorDiscardQuestion",
     [](RootWindowTest& t) {
         t.signedInHome();
         t.openEditor();
         t.edit();
         t.click(QStringLiteral("Close"));
         ASSERT_TRUE(t.questionShown(QStringLiteral("discardQuestion")));
     }},
    {"EditorPushQuestion",
     [](RootWindowTest& t) {
         t.signedInHome();
         t.openEditor();
         // The bracket is never closed, so the text is not valid YAML and the push asks first.
         t.editorPage()->editor()->append(QStringLiteral("broken: [open\n"));
         t.click(QStringLiteral("Push to keypad"));
         ASSERT_TRUE(t.questionShown(QStringLiteral("pushQuestion")));
     }},
};

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(PagesAndStates, TeardownTest, ::testing::ValuesIn(kTeardownCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The failed page is reached only with an initialisation that fails (the root runs the account
// state's own), so it is built as the gate tests build the gate: in a stacked window of its own.
TEST_F(RootWindowTest, TheFailedPageGoesCleanlyWithItsWindow) {
    StartupGate::Options options;
    options.initialise = []() -> Task<void> {
        throw std::runtime_error("preferences unreadable");
        // Never reached, but it makes the lambda a coroutine, so the exception goes into the task
        // instead of straight to the caller.
        co_return;
    };
    showGate(std::move(options));
    ASSERT_TRUE(waitForPage(Page::Failed));
    QPointer<StartupGate> gone(&gate());
    m_window.reset();
    drainEvents();
    EXPECT_TRUE(gone.isNull());
}

// Unpushed text outlives its signed-in period as the account's draft, and the next opening of
// the editor offers it.
class DraftTest : public RootWindowTest {
public:
    // Signs in through the account object rather than the form, with the code taken from the
    // relay's mailbox, while the same root stays up.
    void signInAgain() {
        auto& account = m_root->account();
        ASSERT_TRUE(runTask(account.requestCode(m_email)));
        const auto code = relay().mailboxCode(m_email);
        ASSERT_TRUE(code.has_value());
        ASSERT_TRUE(runTask(account.verifyCode(*code, m_email)));
        ASSERT_TRUE(waitForRootPage(Page::SignedIn));
    }
    std::optional<EditorDraft> draft() const { return EditorDrafts::instance().load(m_email); }
    QMessageBox* shownQuestion(const QString& name) {
        return questionShown(name) ? find<QMessageBox>(name) : nullptr;
    }
    // Accepts null, so the result of shownQuestion can be passed straight in and a question that
    // never came fails here. Events are drained because closing the box can set off deferred work.
    void answer(QMessageBox* box, const QString& button) {
        ASSERT_NE(box, nullptr);
        auto* b = box->findChild<QAbstractButton*>(button);
        ASSERT_NE(b, nullptr) << button.toStdString();
        b->click();
        drainEvents();
    }
    // Returns the whole text, the stored part included, as that is what a draft or a push has to
    // match.
    std::string typeUnpushedText() {
        editorPage()->editor()->append(QStringLiteral("mine: not pushed\n"));
        return editorPage()->editor()->text().toStdString();
    }
};

TEST_F(DraftTest, SignOutKeepsTheTextAndRestoreBringsItBack) {
    signedInHome();
    openEditor();
    const std::string typed = typeUnpushedText();
    runTask(m_root->account().signOut());
    ASSERT_TRUE(waitForRootPage(Page::SignedOut));
    drainEvents();
    EXPECT_EQ(editorPage(), nullptr);  // the page went with its signed-in period
    ASSERT_TRUE(draft().has_value());
    EXPECT_EQ(draft()->text, typed);
    const QString file = EditorDrafts::instance().fileFor(m_email);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask drops the file type bits; 0600 lets the owner alone read and write the draft.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_TRUE(file.startsWith(m_drafts.path()));

    signInAgain();
    openEditor();
    auto* box = shownQuestion(QStringLiteral("restoreQuestion"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("Restore unpushed edits from ")));
    // While the question is open the editor shows the relay's text; the draft is not applied
    // unasked.
    EXPECT_EQ(editorPage()->editor()->text().toStdString(), kStored);
    answer(box, QStringLiteral("Restore"));
    EXPECT_EQ(editorPage()->editor()->text().toStdString(), typed);
    click(QStringLiteral("Push to keypad"));
    ASSERT_TRUE(waitUntil([&] { return relay().keypadConfig(m_email) == typed; }));
    // The draft is dropped after the push has succeeded, which can be later than the relay storing
    // the text, hence a wait of its own.
    ASSERT_TRUE(waitUntil([&] { return !draft().has_value(); }));
}

TEST_F(DraftTest, APushRejectedAsUnauthenticatedKeepsTheTextAndDiscardDeletesIt) {
    signedInHome();
    openEditor();
    const std::string typed = typeUnpushedText();
    // 16 is gRPC's UNAUTHENTICATED status, which ends the signed-in period, unlike a failure that
    // leaves the page open.
    relay().failNext(kSaveConfig, 16, "session rejected");
    click(QStringLiteral("Push to keypad"));
    ASSERT_TRUE(waitForRootPage(Page::SignedOut));
    drainEvents();
    ASSERT_TRUE(waitUntil([&] { return draft().has_value(); }));
    EXPECT_EQ(draft()->text, typed);
    // The rejected push changed nothing on the relay, so the new text survives in the draft alone.
    EXPECT_EQ(relay().keypadConfig(m_email), kStored);

    signInAgain();
    openEditor();
    answer(shownQuestion(QStringLiteral("restoreQuestion")), QStringLiteral("Discard"));
    EXPECT_FALSE(draft().has_value());
    EXPECT_EQ(editorPage()->editor()->text().toStdString(), kStored);
}

// Closing the window with unpushed edits asks as "Close" does.
TEST_F(DraftTest, ClosingTheWindowWithUnpushedEditsAsks) {
    signedInHome();
    openEditor();
    EXPECT_TRUE(m_main->close());
    drainEvents();
    // No edits: nothing to ask, the window closes.
    EXPECT_FALSE(m_main->isVisible());
    // Closing only hid the window, as m_main still owns it, so the same editor page serves for the
    // rest of the test.
    m_main->show();
    typeUnpushedText();

    // The close is refused while the question is open, so close() returns false before the user
    // has answered.
    EXPECT_FALSE(m_main->close());
    auto* box = shownQuestion(QStringLiteral("discardQuestion"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().contains(QStringLiteral("close Deskhand")));
    answer(box, QStringLiteral("Cancel"));
    EXPECT_TRUE(m_main->isVisible());
    EXPECT_NE(editorPage(), nullptr);

    EXPECT_FALSE(m_main->close());
    answer(shownQuestion(QStringLiteral("discardQuestion")), QStringLiteral("Discard"));
    // Discard carries on with the close that was refused, without a second call to close().
    ASSERT_TRUE(waitUntil([&] { return !m_main->isVisible(); }));
    // Destroying a window with unpushed text would save a draft, as the next test shows, so
    // finding none proves that the discard took effect.
    m_main.reset();
    drainEvents();
    EXPECT_FALSE(draft().has_value());  // discarded, not kept
}

// Destroyed without being asked (the window closed by the system): the text is kept.
TEST_F(DraftTest, DestroyingTheWindowWithUnpushedEditsKeepsThem) {
    signedInHome();
    openEditor();
    const std::string typed = typeUnpushedText();
    // No close() comes first, so nothing is asked and the text has to be saved during destruction.
    m_main.reset();
    drainEvents();
    ASSERT_TRUE(draft().has_value());
    EXPECT_EQ(draft()->text, typed);
}

}  // namespace
}  // namespace deskhand::testing
