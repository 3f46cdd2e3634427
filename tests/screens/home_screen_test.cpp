// The home screen on the real messenger connection to the local relay: the status line's four
// forms and their colours, the keypad shown, giving up and "Retry", "Edit yaml" with the stream
// down, and "Sign out".
#include <Qsci/qsciscintilla.h>

#include <QCoreApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "core/editor/linked_editor.h"
#include "core/screens/editor_module.h"
#include "core/screens/permission_notice.h"
#include "core/screens/status_line.h"
#include "core/ui/activity_indicator.h"
#include "core/ui/style.h"
#include "tests/config/screen_fixture.h"
#include "tests/support/contrast.h"

namespace deskhand::testing {
namespace {

using namespace std::chrono_literals;
using Form = HomeScreen::StatusForm;

class HomeScreenTest : public ScreenTest {
protected:
    QLabel* icon() const { return label(QStringLiteral("statusIcon")); }
    QLabel* text() const { return label(QStringLiteral("statusText")); }
    std::string shownText() const { return text()->text().toStdString(); }
    std::string shownDetail() const { return text()->toolTip().toStdString(); }
    // Whether exactly the parts of a form are visible.
    void expectParts(bool iconAndText, bool activity, bool retry) const {
        EXPECT_EQ(icon()->isVisible(), iconAndText);
        EXPECT_EQ(text()->isVisible(), iconAndText);
        EXPECT_EQ(shown(QStringLiteral("statusActivity")), activity);
        EXPECT_EQ(shown(QStringLiteral("retryButton")), retry);
    }
    // A point inside the alert triangle and inside the status dot, clear of their white marks.
    QColor alertColour() const { return pixelColour(icon(), 4, 13); }
    QColor dotColour() const { return pixelColour(icon(), 8, 3); }
    // The home screen's push button with this label (null when there is none).
    QPushButton* labelled(const QString& label) const {
        for (auto* b : home->findChildren<QPushButton*>()) {
            if (b->text() == label)
                return b;
        }
        return nullptr;
    }
    // Where a widget sits in the window.
    static QRect placeOf(QWidget* w) {
        return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    }
};

TEST_F(HomeScreenTest, TheStatusLineShowsEachFormInItsColours) {
    // Nothing is opened before the first frame.
    const int streamsBefore = relay().callCount(kStreamMethod);
    drainEvents();
    EXPECT_EQ(relay().callCount(kStreamMethod), streamsBefore);
    showHome();

    // Opening, nothing received yet: only the activity indicator.
    EXPECT_EQ(home->statusForm(), Form::Connecting);
    expectParts(false, true, false);
    EXPECT_TRUE(find<ui::ActivityIndicator>(QStringLiteral("statusActivity"))->isAnimating());
    EXPECT_EQ(find<ui::ActivityIndicator>(QStringLiteral("statusActivity"))->radius(), 10);

    // Connected, no keypad: the orange warning.
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
    EXPECT_EQ(relay().callCount(kStreamMethod), streamsBefore + 1);
    EXPECT_EQ(home->statusForm(), Form::NoKeypad);
    expectParts(true, false, false);
    EXPECT_EQ(shownText(), "Please ensure that a keypad is running");
    EXPECT_EQ(textColour(text()), ui::warningText());
    EXPECT_EQ(alertColour(), ui::systemOrange());
    EXPECT_EQ(icon()->pixmap().size(), QSize(16, 16));

    // A keypad joins: its host name in the default colour, beside the green dot.
    addKeypad("phone-green");
    ASSERT_TRUE(waitUntil([&] { return home->statusForm() == Form::Keypad; }));
    expectParts(true, false, false);
    EXPECT_EQ(shownText(), "phone-green");
    EXPECT_EQ(textColour(text()), QPalette().color(QPalette::WindowText));
    EXPECT_EQ(dotColour(), ui::systemGreen());

    // The stream fails: the red error in a plain sentence, the connection's text behind it,
    // with "Retry".
    relay().failStreams(14, "relay restarting");
    ASSERT_TRUE(waitUntil([&] { return home->statusForm() == Form::Error; }));
    expectParts(true, false, true);
    EXPECT_EQ(shownText(), "Can't reach the Relay service.");
    EXPECT_EQ(shownDetail(), "Connection error: UNAVAILABLE (code 14): relay restarting");
    EXPECT_EQ(textColour(text()), ui::errorText());
    EXPECT_EQ(alertColour(), ui::systemRed());
}

TEST_F(HomeScreenTest, WithTwoKeypadsTheFirstIsShown) {
    showHome();
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
    addKeypad("phone-first");
    addKeypad("phone-second");
    drainEvents();
    EXPECT_EQ(home->statusForm(), Form::Keypad);
    EXPECT_EQ(shownText(), "phone-first");
}

TEST_F(HomeScreenTest, AfterGivingUpRetryStartsAFreshAttempt) {
    relay().failAlways(kStreamMethod, 14, "no relay");
    showHome();
    // Three automatic reconnections after 2, 4 and 6 s, then the connection gives up.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(waitUntil([&] { return connection().attemptCount() == attempt; }));
        EXPECT_EQ(home->statusForm(), Form::Error);
        EXPECT_TRUE(shown(QStringLiteral("retryButton")));
        m_clock.advance(std::chrono::seconds(2 * attempt));
    }
    const std::string suffix = " (Max reconnection attempts reached)";
    ASSERT_TRUE(waitUntil([&] {
        const auto t = shownDetail();
        return t.size() > suffix.size() && t.ends_with(suffix);
    })) << shownDetail();
    EXPECT_EQ(shownDetail(), "Connection error: UNAVAILABLE (code 14): no relay" + suffix);
    EXPECT_EQ(shownText(), "Can't reach the Relay service; stopped retrying.");
    EXPECT_EQ(textColour(text()), ui::errorText());
    // Only the connection's own next try, a minute after giving up.
    EXPECT_EQ(pendingTimers(), std::vector<Scheduler::Duration>{60s});

    relay().clearFaults();
    const int streamsBefore = relay().callCount(kStreamMethod);
    click(QStringLiteral("retryButton"));
    EXPECT_EQ(connection().attemptCount(), 0);
    EXPECT_EQ(home->statusForm(), Form::Connecting);
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
    EXPECT_EQ(relay().callCount(kStreamMethod), streamsBefore + 1);
    EXPECT_EQ(home->statusForm(), Form::NoKeypad);
}

TEST_F(HomeScreenTest, EditYamlWorksWhileTheStreamIsDown) {
    relay().setKeypadConfig(m_email, "keys: [a, b]\n");
    relay().failAlways(kStreamMethod, 14, "stream down");
    showHome();
    ASSERT_TRUE(waitUntil([&] { return home->statusForm() == Form::Error; }));

    auto* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(navigator->topRoute(), QStringLiteral("/edit"));
    ASSERT_NE(editor->editor(), nullptr);
    EXPECT_EQ(editor->editor()->text(), QStringLiteral("keys: [a, b]\n"));
    EXPECT_FALSE(connection().isConnected());
}

TEST_F(HomeScreenTest, AnEditorLibraryThatCannotBeLoadedIsNamedOnTheHomeScreen) {
    // The program's loader, pointed at a file that is no library.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("libdeskhand_editor.so"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a shared library\n");
    file.close();
    EditorModule::setInstance(nullptr);
    EditorModule::setLibraryPath(path);
    showHome();
    ASSERT_TRUE(waitUntil([&] { return home->statusForm() == Form::NoKeypad; }));

    const int depth = navigator->depth();
    for (int attempt = 0; attempt < 2; ++attempt) {
        click(QStringLiteral("editYamlButton"));
        drainEvents();
        EXPECT_EQ(navigator->depth(), depth) << "a page was pushed";
        EXPECT_EQ(page(), nullptr);
        const QString line = home->pushLine()->text();
        EXPECT_TRUE(line.startsWith(QStringLiteral("The editor could not be loaded: the editor "
                                                   "library ") +
                                    path + " could not be loaded"))
            << line.toStdString();
        EXPECT_EQ(textColour(home->pushLine()), ui::errorText());
    }
    // It stays: nothing else tells the user why the editor did not open.
    m_clock.advance(HomeScreen::kPushLineShown + 1s);
    EXPECT_TRUE(home->pushLine()->text().startsWith(QStringLiteral("The editor could not be")));

    // Once the library is there, the editor opens and the line goes.
    EditorModule::setLibraryPath({});
    EditorModule::setInstance(&linkedEditorModule());
    ASSERT_NE(openEditor(), nullptr);
    EXPECT_TRUE(home->pushLine()->text().isEmpty());
}

TEST(EditorModuleTest, TheLoaderTurnsDownWhatIsNotTheEditorLibraryNamingTheFile) {
    QTemporaryDir dir;
    const QString garbage = dir.filePath(QStringLiteral("garbage.so"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "\x7f"
        "ELF but nothing more");
    file.close();
    const struct {
        QString path;
        QString error;  // what the error starts with, after the file's name
    } cases[] = {
        {dir.filePath(QStringLiteral("absent.so")), QStringLiteral(" is missing")},
        {dir.path(), QStringLiteral(" is not a readable file")},
        {garbage, QStringLiteral(" could not be loaded (")},
        {QStringLiteral(DESKHAND_TOOLKIT_LIBRARY),
         QStringLiteral(" has no entry point deskhand_editor_module")},
        {QStringLiteral(DESKHAND_OTHER_EDITOR_LIBRARY),
         QStringLiteral(" was built for another version of Deskhand")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QString error;
        EXPECT_EQ(loadEditorModule(c.path, error), nullptr);
        EXPECT_TRUE(error.startsWith(QStringLiteral("the editor library ") + c.path + c.error))
            << error.toStdString();
    }
}

TEST(EditorModuleTest, TheLibraryIsLookedForBesideTheCodeThatLoadsIt) {
    // Linked into this test, the loader is in the executable; in the program it is in the core.
    EXPECT_EQ(EditorModule::libraryPath(),
              QCoreApplication::applicationDirPath() + QStringLiteral("/libdeskhand_editor.so"));
    EditorModule::setLibraryPath(QStringLiteral("/elsewhere/libdeskhand_editor.so"));
    EXPECT_EQ(EditorModule::libraryPath(), QStringLiteral("/elsewhere/libdeskhand_editor.so"));
    EditorModule::setLibraryPath({});
}

TEST_F(HomeScreenTest, SignOutEndsTheSession) {
    runTask(account.initialise());
    ASSERT_TRUE(account.user().has_value());
    showHome();
    click(QStringLiteral("signOutButton"));
    ASSERT_TRUE(waitUntil([&] { return !account.user().has_value(); }));
    EXPECT_FALSE(account.sessionToken().has_value());
}

TEST_F(HomeScreenTest, AMissingPermissionIsOneLineAboveTheStatusLine) {
    bridge->replyValue("getPermissions",
                       toolkit::ValueMap{{"accessibility", false},
                                         {"chromeAutomation", "granted"},
                                         {"accessibilitySettingsUrl", "settings:accessibility"}});
    showHome();
    auto* notice = home->findChild<PermissionNotice*>(QStringLiteral("PermissionNotice"));
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(waitUntil([&] { return notice->isShowingProblem(); }));
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
    drainEvents();
    EXPECT_EQ(notice->text(), "Accessibility permission needed to press keys.");
    auto* status = home->findChild<QWidget*>(QStringLiteral("homeStatusLine"));
    ASSERT_NE(status, nullptr);
    const int noticeBottom = notice->mapTo(home, QPoint(0, notice->height())).y();
    const int statusTop = status->mapTo(home, QPoint(0, 0)).y();
    EXPECT_LE(noticeBottom, statusTop) << "the line sits above the status line";
    EXPECT_EQ(home->statusForm(), Form::NoKeypad) << "the status line keeps its own form";

    // Granted in the system's settings: the line goes at the next check.
    bridge->replyValue("getPermissions",
                       toolkit::ValueMap{{"accessibility", true}, {"chromeAutomation", "granted"}});
    m_clock.advance(PermissionNotice::kRecheckPeriod);
    ASSERT_TRUE(waitUntil([&] { return !notice->isShowingProblem(); }));
    EXPECT_EQ(notice->text(), QString());
    EXPECT_FALSE(notice->isVisible()) << "no room taken above the status line";
    const auto threeSeconds = Scheduler::Duration(PermissionNotice::kRecheckPeriod);
    const auto pending = pendingTimers();
    EXPECT_EQ(std::count(pending.begin(), pending.end(), threeSeconds), 0) << "checks stopped";
}

TEST_F(HomeScreenTest, ThePermissionLineChecksWhenTheHomeScreenIsShownAgain) {
    bridge->replyValue("getPermissions", toolkit::ValueMap{{"accessibility", false},
                                                           {"chromeAutomation", "granted"}});
    showHome();
    auto* notice = home->findChild<PermissionNotice*>(QStringLiteral("PermissionNotice"));
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(waitUntil([&] { return notice->isShowingProblem(); }));
    const auto threeSeconds = Scheduler::Duration(PermissionNotice::kRecheckPeriod);
    const auto rechecks = [&] {
        const auto pending = pendingTimers();
        return std::count(pending.begin(), pending.end(), threeSeconds);
    };
    EXPECT_EQ(rechecks(), 1);

    // The editor covers the home screen: no checks meanwhile.
    ASSERT_NE(openEditor(), nullptr);
    EXPECT_EQ(rechecks(), 0);
    bridge->replyValue("getPermissions",
                       toolkit::ValueMap{{"accessibility", true}, {"chromeAutomation", "granted"}});
    const auto asked = bridge->callsOf("getPermissions").size();
    ASSERT_TRUE(navigator->pop());  // back on the home screen
    ASSERT_TRUE(waitUntil([&] { return bridge->callsOf("getPermissions").size() == asked + 1; }));
    ASSERT_TRUE(waitUntil([&] { return !notice->isShowingProblem(); }));
}

TEST_F(HomeScreenTest, StatusTextsAreReadableOnTheBackgroundTheyAreDrawnOn) {
    showHome();
    ASSERT_TRUE(waitUntil([&] { return home->statusForm() == Form::NoKeypad; }));
    drainEvents();
    EXPECT_GE(textContrast(text()), kMinimumTextContrast) << "the warning";

    relay().failStreams(14, "relay restarting");
    ASSERT_TRUE(waitUntil([&] { return home->statusForm() == Form::Error; }));
    drainEvents();
    EXPECT_GE(textContrast(text()), kMinimumTextContrast) << "the error";
}

TEST_F(HomeScreenTest, TheStatusIconOfEachFormIsDrawnOnceAndReused) {
    showHome();
    ASSERT_TRUE(waitUntil([&] { return home->statusForm() == Form::NoKeypad; }));
    // The relay restarts again and again: the error, then connected again after the first
    // reconnection's delay.
    std::set<qint64> pixmaps;
    constexpr int kRestarts = 12;
    for (int i = 0; i < kRestarts; ++i) {
        relay().failStreams(14, "relay restarting " + std::to_string(i));
        ASSERT_TRUE(waitUntil([&] { return home->statusForm() == Form::Error; }));
        pixmaps.insert(icon()->pixmap().cacheKey());
        m_clock.advance(std::chrono::seconds(2));
        ASSERT_TRUE(waitUntil([&] { return home->statusForm() == Form::NoKeypad; }));
        pixmaps.insert(icon()->pixmap().cacheKey());
    }
    EXPECT_EQ(pixmaps.size(), 2u) << "one picture per form, not one per change";
}

TEST_F(HomeScreenTest, ARawRelayFailureShowsOneShortSentenceWithTheDetailBehindIt) {
    window.resize(480, 640);
    showHome();
    ASSERT_TRUE(waitUntil([&] { return home->statusForm() == Form::NoKeypad; }));
    // What gRPC says when every address failed, many times over (under the trailers' limit).
    std::string raw = "failed to connect to all addresses; last error:";
    while (raw.size() < 3000)
        raw +=
            " UNKNOWN: ipv4:127.0.0.1:50051: Failed to connect to remote host: Connection refused;";
    relay().failStreams(14, raw);
    ASSERT_TRUE(waitUntil([&] { return home->statusForm() == Form::Error; }));
    drainEvents();
    const QString detail = QString::fromStdString(connection().errorMessage().value_or(""));
    ASSERT_TRUE(detail.contains(QString::fromStdString(raw.substr(0, 200))));

    EXPECT_EQ(text()->text(), QStringLiteral("Can't reach the Relay service."));
    EXPECT_TRUE(text()->wordWrap());
    EXPECT_EQ(text()->toolTip().left(200), detail.left(200)) << "the detail as the tooltip";
    EXPECT_EQ(text()->accessibleDescription(), text()->toolTip()) << "and as its description";
    QPushButton* retry = labelled(QStringLiteral("Retry"));
    ASSERT_NE(retry, nullptr);
    const QRect retryPlace = placeOf(retry);

    // Another failure with another text: the sentence may stay, the buttons stay put.
    relay().clearFaults();
    m_clock.advance(std::chrono::seconds(2));
    ASSERT_TRUE(waitUntil([&] { return home->statusForm() == Form::NoKeypad; }));
    relay().failStreams(4, "Deadline Exceeded");
    ASSERT_TRUE(waitUntil([&] { return home->statusForm() == Form::Error; }));
    drainEvents();
    EXPECT_EQ(text()->text(), QStringLiteral("Can't reach the Relay service."));
    EXPECT_EQ(placeOf(retry), retryPlace);

    // The detail behind "Details".
    QPushButton* details = labelled(QStringLiteral("Details"));
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(placeOf(details).top(), retryPlace.top());
    details->click();
    drainEvents();
    auto* shownDetail = find<QWidget>(QStringLiteral("statusDetails"));
    ASSERT_NE(shownDetail, nullptr);
    EXPECT_TRUE(shownDetail->isVisible());
    EXPECT_EQ(placeOf(retry), retryPlace) << "opening the detail moves nothing above it";
}

// The status line alone, on texts no relay would carry (gRPC's trailers stop at a few KiB).
TEST(StatusLineTest, AMebibyteOfErrorTextIsOneSentenceWithTheWholeTextBehindDetails) {
    QWidget window;
    auto* line = new StatusLine(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(line);
    layout->addWidget(line->detailsBox());
    layout->addStretch(1);
    window.resize(480, 400);
    window.show();
    const std::string huge =
        "Connection error: UNAVAILABLE (code 14): " + std::string(1 << 20, 'x') +
        " (Max reconnection attempts reached)";
    line->showError(huge);
    drainEvents();
    auto* text = line->findChild<QLabel*>(QStringLiteral("statusText"));
    auto* retry = line->retryButton();
    auto* details = line->findChild<QPushButton*>(QStringLiteral("detailsButton"));
    ASSERT_NE(text, nullptr);
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Can't reach the Relay service."));
    EXPECT_LE(text->toolTip().size(), StatusLine::kToolTipLimit);
    EXPECT_TRUE(QString::fromStdString(huge).startsWith(text->toolTip().chopped(1)));
    EXPECT_EQ(text->toolTip().back(), QChar(0x2026));
    EXPECT_LE(text->width(), StatusLine::kTextWidth);
    const QRect retryPlace = retry->geometry();
    const QRect detailsPlace = details->geometry();
    const int lineHeight = line->height();

    // Another text, another sentence: the buttons stay where they were.
    line->showError("Connection error: INTERNAL (code 13): stream reset");
    drainEvents();
    EXPECT_EQ(text->text(), QStringLiteral("The Relay service ran into a problem."));
    EXPECT_EQ(text->toolTip(),
              QStringLiteral("Connection error: INTERNAL (code 13): stream reset"));
    EXPECT_EQ(retry->geometry(), retryPlace);
    EXPECT_EQ(details->geometry(), detailsPlace);
    EXPECT_EQ(line->height(), lineHeight);

    // "Details" shows the whole text, however long.
    line->showError(huge);
    EXPECT_FALSE(line->detailsBox()->isVisible());
    details->click();
    drainEvents();
    EXPECT_TRUE(line->detailsBox()->isVisible());
    EXPECT_EQ(static_cast<QPlainTextEdit*>(line->detailsBox())->toPlainText(),
              QString::fromStdString(huge));
    EXPECT_EQ(retry->geometry(), retryPlace);
    // Connected again: no detail, the box closes, the buttons keep their room.
    line->showMessage(StatusLine::Tone::Warning,
                      QStringLiteral("Please ensure that a keypad is running"));
    drainEvents();
    EXPECT_FALSE(line->detailsBox()->isVisible());
    EXPECT_FALSE(retry->isVisible());
    EXPECT_EQ(line->height(), lineHeight);
}

TEST(StatusLineTest, EachKindOfFailureHasItsPlainSentence) {
    const struct {
        const char* detail;
        const char* sentence;
    } cases[] = {
        {"Connection error: UNAVAILABLE (code 14): failed to connect to all addresses",
         "Can't reach the Relay service."},
        {"Connection error: DEADLINE_EXCEEDED (code 4): Deadline Exceeded",
         "Can't reach the Relay service."},
        {"Connection error: UNAVAILABLE (code 14): no relay (Max reconnection attempts reached)",
         "Can't reach the Relay service."},
        {"Failed to connect: The stream's metadata cannot be sent",
         "Can't reach the Relay service."},
        {"Connection closed by server.", "The Relay service closed the connection."},
        {"Connection closed by server. (Max reconnection attempts reached)",
         "The Relay service closed the connection."},
        {"Connection error: UNAUTHENTICATED (code 16): token expired",
         "The Relay service didn't accept this sign-in."},
        {"Connection error: PERMISSION_DENIED (code 7)",
         "The Relay service didn't accept this sign-in."},
        {"Connection error: RESOURCE_EXHAUSTED (code 8): too many streams",
         "The Relay service is too busy right now."},
        {"Connection error: UNIMPLEMENTED (code 12)",
         "This Relay service doesn't offer the keypad link."},
        {"Connection error: CANCELLED (code 1): Cancelled",
         "The connection to the Relay service was interrupted."},
        {"Connection error: INTERNAL (code 13): RST_STREAM",
         "The Relay service ran into a problem."},
        {"Connection error: UNKNOWN (code 2): (code 14) in the message",
         "The Relay service ran into a problem."},
        {"something nobody foresaw", "The keypad link stopped."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusLine::plainSentence(c.detail), QString::fromUtf8(c.sentence)) << c.detail;
    }
    EXPECT_EQ(StatusLine::gaveUpSentence("Connection closed by server."),
              QStringLiteral("The Relay service closed the connection; stopped retrying."));
}

TEST_F(HomeScreenTest, TheMainButtonHasTheFocusOnceShown) {
    showHome();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(waitUntil(
        [&] { return QApplication::focusWidget() == labelled(QStringLiteral("Edit yaml")); }));
}

}  // namespace
}  // namespace deskhand::testing
