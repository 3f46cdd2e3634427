// Pictures of the home screen in each form of its status line and of the YAML editor (loaded,
// with a YAML error, after a push, after a push the relay refused, with a draft to restore,
// after a failed fetch, and the home screen while a push goes on after "Close"), on the real
// messenger connection to an in-process local relay with a keypad of the same account.
#include <Qsci/qsciscintilla.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>

#include "auth.pb.h"
#include "core/account/account_state.h"
#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/config/editor_draft.h"
#include "core/config/yaml_check.h"
#include "core/config/yaml_editor_model.h"
#include "core/editor/linked_editor.h"
#include "core/editor/yaml_editor_screen.h"
#include "core/engine/fulfillment_engine.h"
#include "core/messenger/messenger_connection.h"
#include "core/platform/scheduler.h"
#include "core/relay/relay_channel.h"
#include "core/screens/home_screen.h"
#include "core/ui/navigator.h"
#include "core/ui/style.h"
#include "tests/messenger/keypad_peer.h"
#include "tests/screenshots/shot_support.h"
#include "tests/support/local_relay.h"

namespace {

using namespace deskhand;

// Walks one HomeScreen, and the editor pages opened over it, through a fixed sequence of states
// and saves a picture of each. The steps build on one another: what an earlier push stored in the
// relay is what a later opening fetches, and the lasting stream failure comes last because nothing
// connects after it. Buttons are clicked by object name, the relay is told to delay or fail chosen
// calls, and timers move when the manual clock is advanced.
constexpr const char* kEmail = "shots@example.com";
// Full call paths, by which the relay is told which call to delay or fail.
constexpr const char* kStreamMethod = "/veltra.messenger.MessengerService/Stream";
constexpr const char* kGetConfig = "/veltra.keypad.KeypadService/GetConfig";
constexpr const char* kSaveConfig = "/veltra.keypad.KeypadService/SaveConfig";

constexpr const char* kConfig = R"(# Keypad layout: one page of buttons
pages:
  - name: Editing
    columns: 3
    buttons:
      - label: Copy
        key: cmd+c
      - label: Paste
        key: cmd+v
      - label: Undo
        key: cmd+z
      - label: Sign-off
        text: "Best regards -- Sam"
  - name: Browser
    buttons:
      - label: Docs
        open: https://talvo.app/deskhand/docs
      - label: Next tab
        keys: [ctrl+tab]
)";

// Polls done while running events, with a limit of 20 seconds in real time. Since the manual clock
// stands still meanwhile, a condition that depends on a timer needs clock.advance first.
bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(20000);
    while (!done()) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "gave up waiting\n");
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    return true;
}

// Searches only the page now on top, so a button of the same name on a covered page is not found.
// The result is null if there is no match, and callers use it unchecked, so the right page must be
// on top before the call.
template <class T = QAbstractButton>
T* find(QStackedWidget& window, const char* name) {
    return window.currentWidget()->findChild<T*>(QString::fromLatin1(name));
}

// The window with a question box over it, where a window-modal sheet opens.
bool saveWithBox(QStackedWidget& window, const char* boxName, const QString& name) {
    // Set inside the wait, which looks the box up again on each pass because it may not exist yet.
    // Once the wait succeeds it points to a visible box.
    QMessageBox* box = nullptr;
    if (!waitFor([&] {
            box = window.currentWidget()->findChild<QMessageBox*>(QString::fromLatin1(boxName));
            return box && box->isVisible();
        })) {
        return false;
    }
    const QString path = QDir(shots::outputFolder()).filePath(name + QStringLiteral(".png"));
    // The box is a window of its own and is missing from a grab of the main window, so the two are
    // grabbed apart and put together here.
    QPixmap picture = window.grab();
    const QPixmap sheet = box->grab();
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
    // Centred across, 48 below the top: a sheet 300 wide on a picture 480 wide starts at x = 90.
    const QPoint at((picture.width() - sheet.width()) / 2, 48);
    // Drawn before the sheet and shifted by 2 and 3, so only a thin shadow at the right and bottom
    // edges stays visible.
    painter.fillRect(QRect(at + QPoint(2, 3), sheet.size()), QColor(0, 0, 0, 50));
    painter.drawPixmap(at, sheet);
    // Painting has to end before the pixmap is saved.
    painter.end();
    if (!picture.save(path))
        return false;
    std::printf("wrote %s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ui::applyApplicationLook(app);
    shots::setOutputFolder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));

    testing::LocalRelay relay;
    RelayChannel::instance().configure(relay.address());
    relay.addAccount(kEmail, "Sam");
    relay.setKeypadConfig(kEmail, kConfig);
    const auto token = relay.issueToken(kEmail, veltra::auth::CLIENT_TYPE_DESKHAND);
    SessionStore::instance().setBackendForTesting(std::make_unique<MemorySessionBackend>());
    QCoro::waitFor(SessionStore::instance().open());
    QCoro::waitFor(SessionStore::instance().saveToken(token));

    ManualScheduler clock;
    Scheduler::setInstance(&clock);
    EditorModule::setInstance(&linkedEditorModule());
    // Drafts go to a temporary folder that is removed at the end, so the user's own drafts are
    // neither read nor overwritten.
    QTemporaryDir drafts;
    EditorDrafts::setDirectoryForTesting(drafts.path());
    bool ok = true;
    {
        AccountState account;
        QCoro::waitFor(account.initialise());  // the signed-in user, whose drafts are kept
        MessengerConnection connection(clock);
        auto engine = FulfillmentEngine::create(connection);
        QStackedWidget window;
        ui::Navigator navigator(window);
        auto* home =
            new HomeScreen(account, connection, navigator, "https://talvo.app/deskhand/docs");
        navigator.setRoot(home);
        using Form = HomeScreen::StatusForm;

        // Before the first message: the activity indicator.
        ok &= shots::save(window, QStringLiteral("home_connecting"));
        ok &= waitFor([&] { return home->statusForm() == Form::NoKeypad; });
        ok &= shots::save(window, QStringLiteral("home_no_keypad"));
        auto keypad = std::make_unique<testing::KeypadPeer>(
            relay.address(), relay.issueToken(kEmail, veltra::auth::CLIENT_TYPE_KEYPAD),
            "Sams-iPhone");
        ok &= waitFor([&] { return home->statusForm() == Form::Keypad; });
        ok &= shots::save(window, QStringLiteral("home_keypad"));

        // The editor over the stored configuration, then with a broken line, then pushed.
        find(window, "editYamlButton")->click();
        // The cast is unchecked and relies on the click having put the editor on top already. Each
        // later opening fetches the pointer again, as the earlier page has been closed.
        auto* page = static_cast<YamlEditorScreen*>(navigator.topPage());
        ok &= waitFor([&] { return !page->isLoading(); });
        ok &= shots::save(window, QStringLiteral("editor_loaded"));
        // The new button goes in above "Copy". Its key line has seven spaces while "label" starts
        // at column 8, so the key fits neither the button's mapping nor the list, which is the
        // YAML error wanted.
        page->editor()->setCursorPosition(5, 0);
        page->editor()->insert(QStringLiteral("      - label: Cut\n       key: cmd+x\n"));
        // The checker waits for a pause in typing on the manual clock, so without this step the
        // check would not start.
        clock.advance(YamlChecker::kPause);
        ok &= waitFor([&] { return page->checker().problem().has_value(); });
        ok &= shots::save(window, QStringLiteral("editor_yaml_error"));
        page->editor()->insertAt(QStringLiteral(" "), 6, 0);
        clock.advance(YamlChecker::kPause);
        find(window, "Push to keypad")->click();
        // Two waits, because the relay stores the text before its answer gets back to the model.
        ok &= waitFor([&] { return relay.keypadConfig(kEmail) != kConfig; });
        ok &= waitFor([&] { return page->model().pushReport().has_value(); });
        ok &= shots::save(window, QStringLiteral("editor_pushed"));

        // The relay refuses more than 1 MiB: one sentence, the full text under "Details".
        std::string large = page->editor()->text().toStdString();
        // Adds comment lines until the text first exceeds 1,048,576 bytes. Comments keep the YAML
        // valid, so size is the only reason for a refusal.
        for (int i = 0; large.size() <= 1024 * 1024; ++i)
            large += "# padding line " + std::to_string(i) + "\n";
        page->editor()->setText(QString::fromStdString(large));
        page->editor()->setCursorPosition(0, 0);
        find(window, "Push to keypad")->click();
        ok &= waitFor([&] { return page->model().pushReport().has_value(); });
        find(window, "Details")->click();
        ok &= shots::save(window, QStringLiteral("editor_push_failed"));
        page->model().requestClose();
        page->model().answer(true);  // "Discard"
        waitFor([] { return true; });

        // "Close" while a push is on its way: the home screen tells how it went.
        find(window, "editYamlButton")->click();
        page = static_cast<YamlEditorScreen*>(navigator.topPage());
        ok &= waitFor([&] { return !page->isLoading(); });
        page->editor()->append(QStringLiteral("# pushed as the page closed\n"));
        // The delay leaves time to close the page and take the picture before the push is
        // answered, and is well within the limit of waitFor.
        relay.delay(kSaveConfig, std::chrono::milliseconds(1500));
        find(window, "Push to keypad")->click();
        find(window, "Close")->click();
        ok &= waitFor([&] { return navigator.depth() == 0; });
        ok &= shots::save(window, QStringLiteral("editor_close_during_push"));
        // Waits for the push to finish, as the draft below is built from the text the relay holds
        // by then.
        ok &= waitFor(
            [&] { return !home->pushLine()->text().startsWith(QStringLiteral("The push")); });
        relay.clearFaults();

        // Unpushed text kept from an earlier opening: offered beside the stored text.
        EditorDrafts::instance().save(
            kEmail, relay.keypadConfig(kEmail) + "      - label: Cut\n        key: cmd+x\n",
            QDateTime(QDate(2026, 12, 31), QTime(9, 41)).toUTC());
        // The draft has to be saved before this click, since the page looks for one as it opens.
        // It is the stored text plus one button, so the two differ.
        find(window, "editYamlButton")->click();
        page = static_cast<YamlEditorScreen*>(navigator.topPage());
        ok &= waitFor([&] { return !page->isLoading(); });
        ok &= saveWithBox(window, "restoreQuestion", QStringLiteral("editor_restore_draft"));
        page->model().answer(false);
        navigator.pop();
        waitFor([] { return true; });

        // A failed fetch.
        relay.failNext(kGetConfig, 14, "failed to connect to all addresses");
        find(window, "editYamlButton")->click();
        page = static_cast<YamlEditorScreen*>(navigator.topPage());
        // Loading also ends when the fetch fails, so the same wait serves here.
        ok &= waitFor([&] { return !page->isLoading(); });
        ok &= shots::save(window, QStringLiteral("editor_load_failed"));
        navigator.pop();
        waitFor([] { return true; });

        // The relay goes away for good: three reconnections, then "Retry".
        keypad.reset();
        // New streams are refused before the open one is broken; the other way round, a
        // reconnection could slip through.
        relay.failAlways(kStreamMethod, 14, "failed to connect to all addresses");
        relay.failStreams(14, "failed to connect to all addresses");
        // The waits grow with the attempt: 2, 4, then 6 seconds. The count is awaited before each
        // advance, so that the clock does not move before that attempt's timer is set.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            ok &= waitFor([&] { return connection.attemptCount() == attempt; });
            clock.advance(std::chrono::seconds(2 * attempt));
        }
        ok &= waitFor([&] {
            return connection.errorMessage().value_or("").ends_with(
                MessengerConnection::kMaxAttemptsSuffix);
        });
        ok &= shots::save(window, QStringLiteral("home_error"));
        // The connection's own text behind "Details".
        find(window, "detailsButton")->click();
        ok &= shots::save(window, QStringLiteral("home_error_details"));

        // Pops until only the home screen is left, when pop returns false.
        while (navigator.pop()) {
        }
        // The engine was created on the connection, so it is disposed first.
        engine->dispose();
        connection.dispose();
        waitFor([] { return true; });
        // Deleted by hand while the account, connection and navigator it refers to still exist;
        // its destructor also takes it out of the window, which therefore does not delete it
        // again.
        delete home;
    }
    EditorModule::setInstance(nullptr);
    Scheduler::setInstance(nullptr);
    return ok ? 0 : 1;
}
