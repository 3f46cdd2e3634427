// The whole root (AppRoot, as the core puts it into the runner's main window) against the local
// Relay service: destroying the window is clean from every page in every state (the test build
// runs under AddressSanitizer, which ends the program at the first bad access).
#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <functional>

#include "core/account/sign_in_screen.h"
#include "core/config/yaml_editor_screen.h"
#include "core/startup/app_root.h"
#include "core/ui/navigator.h"
#include "runner/main_window.h"
#include "tests/startup/gate_fixture.h"

namespace deskhand::testing {
namespace {

using Page = StartupGate::Page;
using namespace std::chrono_literals;

constexpr char kAuthedHuman[] = "/veltra.auth.AuthService/AuthedHuman";
constexpr char kGetConfig[] = "/veltra.keypad.KeypadService/GetConfig";
constexpr char kSaveConfig[] = "/veltra.keypad.KeypadService/SaveConfig";
constexpr char kStored[] = "buttons:\n  - label: Copy\n    key: cmd+c\n";

// The runner's main window with the root as its central widget, as the core builds it.
class RootWindowTest : public GateTest {
public:
    void SetUp() override {
        GateTest::SetUp();
        for (auto& c : m_email) {
            if (c == '/')
                c = '.';  // parameterised names
        }
    }
    void TearDown() override {
        m_main.reset();
        drainEvents();
        relay().restart();
        GateTest::TearDown();
    }

    void showRoot() {
        m_main = std::make_unique<MainWindow>();
        m_root = new AppRoot(
            AppRoot::Options{"https://example.com/legal", "https://example.com/docs"}, m_clock);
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
        return nav.topRoute() == QLatin1String(YamlEditorScreen::kRoute)
                   ? static_cast<YamlEditorScreen*>(nav.topPage())
                   : nullptr;
    }
    void signedInHome() {
        storeValidSession();
        relay().setKeypadConfig(m_email, kStored);
        showRoot();
        ASSERT_TRUE(waitForRootPage(Page::SignedIn));
    }
    void openEditor(bool waitLoaded = true) {
        click(QStringLiteral("Edit yaml"));
        ASSERT_NE(editorPage(), nullptr);
        if (waitLoaded) {
            ASSERT_TRUE(waitUntil([&] { return !editorPage()->isLoading(); }));
        }
    }
    void edit() { editorPage()->editor()->append(QStringLiteral("extra: true\n")); }
    bool questionShown(const QString& name) {
        return waitUntil([&] {
            auto* box = find<QMessageBox>(name);
            return box && box->isVisible();
        });
    }

    std::unique_ptr<MainWindow> m_main;
    QPointer<AppRoot> m_root;
};

// Each page and state the window can be closed in.
struct TeardownCase {
    const char* name;
    std::function<void(RootWindowTest&)> reach;
    friend void PrintTo(const TeardownCase& c, std::ostream* os) { *os << c.name; }
};

class TeardownTest : public RootWindowTest, public ::testing::WithParamInterface<TeardownCase> {};

TEST_P(TeardownTest, DestroyingTheWindowIsClean) {
    GetParam().reach(*this);
    if (HasFatalFailure())
        return;
    m_main.reset();
    drainEvents();
    // Nothing of the window is left running: no page, no stream (TearDown checks the streams).
    EXPECT_EQ(m_root.isNull(), true);
}

const TeardownCase kTeardownCases[] = {
    {"GatePending",
     [](RootWindowTest& t) {
         t.storeValidSession();
         t.relay().delay(kAuthedHuman, 300ms);
         t.showRoot();
         ASSERT_EQ(t.m_root->gate().page(), Page::Pending);
     }},
    {"GateOffline",
     [](RootWindowTest& t) {
         t.storeValidSession();
         t.relay().stop();
         t.showRoot();
         ASSERT_TRUE(t.waitForRootPage(Page::Offline));
     }},
    {"SignInEmailForm",
     [](RootWindowTest& t) {
         t.showRoot();
         ASSERT_TRUE(t.waitForRootPage(Page::SignedOut));
         t.find<QLineEdit>(QStringLiteral("emailField"))->setText(QStringLiteral("a@b.c"));
     }},
    {"SignInCodeForm",
     [](RootWindowTest& t) {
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
         ASSERT_TRUE(t.relay().waitForOpenStreams(1));
     }},
    {"EditorLoading",
     [](RootWindowTest& t) {
         t.signedInHome();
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
         t.editorPage()->editor()->append(QStringLiteral("broken: [open\n"));
         t.click(QStringLiteral("Push to keypad"));
         ASSERT_TRUE(t.questionShown(QStringLiteral("pushQuestion")));
     }},
};

INSTANTIATE_TEST_SUITE_P(PagesAndStates, TeardownTest, ::testing::ValuesIn(kTeardownCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace deskhand::testing
