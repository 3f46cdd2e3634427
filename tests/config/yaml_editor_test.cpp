// The YAML editor page on the real messenger connection to the local relay: fetching, pushing
// and its outcomes, closing while loading, the questions that guard edits and the stored
// configuration, YAML errors in the status line and the gutter, and "View docs".
#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QTest>

#include "core/config/keypad_config_service.h"
#include "core/config/yaml_check.h"
#include "core/config/yaml_editor_model.h"
#include "core/editor/yaml_parse.h"
#include "core/ui/style.h"
#include "tests/config/screen_fixture.h"

namespace deskhand::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStored = "buttons:\n  - label: Copy\n    key: cmd+c\n";

class YamlEditorTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        relay().setKeypadConfig(m_email, kStored);
        m_savesBefore = relay().callCount(kSaveConfig);
        showHome();
    }
    int saves() const { return relay().callCount(kSaveConfig) - m_savesBefore; }
    QString status() const { return label(QStringLiteral("editorStatus"))->text(); }
    QColor statusColour() const { return textColour(label(QStringLiteral("editorStatus"))); }
    // The text of a label of the page; empty when there is none.
    QString text(const char* name) const {
        auto* l = label(QString::fromLatin1(name));
        return l ? l->text() : QString();
    }
    QString problemLine() const { return text("editorProblem"); }
    // Pushes and waits for the outcome in the status line.
    void pushAndWait() {
        click(QStringLiteral("Push to keypad"));
        ASSERT_TRUE(waitUntil([&] { return page() && page()->model().pushReport().has_value(); }));
    }
    static bool marked(QsciScintilla* e, int line) {
        return (e->markersAtLine(line) & (1u << YamlEditorScreen::kErrorMarker)) != 0;
    }

    int m_savesBefore = 0;
};

TEST_F(YamlEditorTest, ShowsLoadingThenTheFetchedTextWithTheNoteAndTheButtons) {
    relay().delay(kGetConfig, 200ms);
    click(QStringLiteral("editYamlButton"));
    ASSERT_NE(page(), nullptr);
    EXPECT_TRUE(page()->isLoading());
    EXPECT_EQ(label(QStringLiteral("editorLoading"))->text(), QStringLiteral("Loading"));
    EXPECT_EQ(page()->editor(), nullptr);
    EXPECT_EQ(button(QStringLiteral("Push to keypad")), nullptr);

    ASSERT_TRUE(waitUntil([&] { return !page()->isLoading(); }));
    ASSERT_NE(page()->editor(), nullptr);
    EXPECT_EQ(page()->editor()->text(), QString::fromUtf8(kStored));
    EXPECT_EQ(label(QStringLiteral("editorNote"))->text(),
              QStringLiteral("Note: for large configurations, please use a performant editor, "
                             "and then copy into here. Sorry for the inconvenience."));
    EXPECT_FALSE(shown(QStringLiteral("editorLoadError")));
    for (const char* name : {"Close", "Push to keypad", "View docs"}) {
        EXPECT_TRUE(shown(QString::fromLatin1(name))) << name;
        EXPECT_TRUE(button(QString::fromLatin1(name))->isEnabled()) << name;
    }
    // Line numbers in the gutter, YAML highlighting on a dark page.
    EXPECT_EQ(page()->editor()->marginType(0), QsciScintilla::NumberMargin);
    EXPECT_GT(page()->editor()->marginWidth(0), 0);
    ASSERT_NE(page()->editor()->lexer(), nullptr);
    EXPECT_STREQ(page()->editor()->lexer()->language(), "YAML");
    EXPECT_LT(page()->editor()->lexer()->defaultPaper().lightness(), 64);
}

TEST_F(YamlEditorTest, PushingWithoutEditsMakesNoCall) {
    auto* p = openEditor();
    ASSERT_NE(p, nullptr);
    pushAndWait();
    EXPECT_EQ(status(), QStringLiteral("No changes to push"));
    EXPECT_EQ(saves(), 0);
}

TEST_F(YamlEditorTest, APushStoresTheWholeTextAsTypedAndShowsItsOutcome) {
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
    auto* p = openEditor();
    ASSERT_NE(p, nullptr);
    auto* e = p->editor();

    // No keypad yet: stored, nobody to tell. Typed quotes and dashes stay as typed.
    e->setCursorPosition(e->lines() - 1, 0);
    QTest::keyClicks(e, QStringLiteral("say: hi -- \"there\" 'and' here"));
    const QString typed =
        QString::fromUtf8(kStored) + QStringLiteral("say: hi -- \"there\" 'and' here");
    ASSERT_EQ(e->text(), typed);
    pushAndWait();
    EXPECT_EQ(status(), QStringLiteral("Stored; no keypad is connected to tell"));
    EXPECT_EQ(statusColour(), ui::warningText());
    EXPECT_EQ(relay().keypadConfig(m_email), typed.toStdString());

    // With a keypad: it hears of the change.
    auto& keypad = addKeypad("phone-editor");
    QTest::keyClick(e, Qt::Key_Return);
    pushAndWait();
    EXPECT_EQ(status(), QStringLiteral("Pushed to keypad"));
    EXPECT_EQ(statusColour(), ui::successText());
    ASSERT_TRUE(waitUntil([&] { return keypad.messageCount() == 1; }));
    EXPECT_EQ(keypad.messages()[0].payload(), KeypadConfigService::kUpdatedNotice);
    EXPECT_EQ(relay().keypadConfig(m_email), e->text().toStdString());

    // A failed store says why, and the same text goes again on the next push.
    relay().failNext(kSaveConfig, 14, "store offline");
    QTest::keyClicks(e, QStringLiteral("more: 1"));
    pushAndWait();
    EXPECT_EQ(status(), QStringLiteral("Push failed. The Relay service cannot be reached."));
    EXPECT_EQ(label(QStringLiteral("editorStatus"))->toolTip(),
              QStringLiteral("UNAVAILABLE (code 14): store offline"));
    EXPECT_EQ(statusColour(), ui::errorText());
    pushAndWait();
    EXPECT_EQ(status(), QStringLiteral("Pushed to keypad"));
    EXPECT_EQ(relay().keypadConfig(m_email), e->text().toStdString());
    EXPECT_EQ(saves(), 4);
}

TEST_F(YamlEditorTest, ClosingWhileLoadingThenReopeningFetchesAgain) {
    const int fetchesBefore = relay().callCount(kGetConfig);
    relay().delay(kGetConfig, 300ms);
    click(QStringLiteral("editYamlButton"));
    QPointer<YamlEditorScreen> first = page();
    ASSERT_TRUE(waitUntil([&] { return relay().callCount(kGetConfig) == fetchesBefore + 1; }));
    ASSERT_TRUE(first->isLoading());
    QTest::keyClick(first, Qt::Key_Escape);  // closes the page, as "Close" does
    EXPECT_EQ(navigator->depth(), 0);
    ASSERT_TRUE(waitUntil([&] { return first.isNull(); }));

    relay().clearFaults();
    auto* second = openEditor();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(relay().callCount(kGetConfig), fetchesBefore + 2);
    EXPECT_EQ(second->editor()->text(), QString::fromUtf8(kStored));
}

TEST_F(YamlEditorTest, CloseAsksBeforeDiscardingUnpushedEdits) {
    auto* p = openEditor();
    ASSERT_NE(p, nullptr);
    p->editor()->append(QStringLiteral("extra: true\n"));

    click(QStringLiteral("Close"));
    auto* box = question(QStringLiteral("discardQuestion"));
    ASSERT_NE(box, nullptr);
    answer(box, QStringLiteral("Cancel"));
    EXPECT_EQ(page(), p);
    EXPECT_TRUE(p->editor()->text().endsWith(QStringLiteral("extra: true\n")));

    // Escape from the editor asks the same.
    p->editor()->setFocus();
    QTest::keyClick(p->editor(), Qt::Key_Escape);
    answer(question(QStringLiteral("discardQuestion")), QStringLiteral("Discard"));
    EXPECT_EQ(page(), nullptr);
    EXPECT_EQ(navigator->depth(), 0);
    EXPECT_EQ(saves(), 0);

    // Once pushed, nothing is lost by closing: no question.
    auto* again = openEditor();
    again->editor()->append(QStringLiteral("extra: true\n"));
    pushAndWait();
    QPointer<YamlEditorScreen> closed(p);
    click(QStringLiteral("Close"));
    drainEvents();
    // The page is gone (as the event loop of the program would have it at once).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    EXPECT_EQ(find<QMessageBox>(QStringLiteral("discardQuestion")), nullptr);
    EXPECT_EQ(navigator->depth(), 0);
}

TEST_F(YamlEditorTest, AYamlErrorIsShownWithItsLineMarkedAndPushingItAsksFirst) {
    relay().setKeypadConfig(m_email, "a: 1\nb:\n  c: 2\n d: 3\n");
    auto* p = openEditor();
    ASSERT_NE(p, nullptr);
    auto* e = p->editor();
    const auto expected = checkYaml(e->text().toStdString());
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(expected->line, 4);
    EXPECT_EQ(problemLine(), QString::fromStdString(describeYamlProblem(*expected)));
    EXPECT_EQ(textColour(label(QStringLiteral("editorProblem"))), ui::errorText());
    EXPECT_TRUE(marked(e, 3));
    EXPECT_FALSE(marked(e, 0));

    // Pushing the broken text asks; "Cancel" stores nothing.
    e->append(QStringLiteral("e: 4\n"));
    click(QStringLiteral("Push to keypad"));
    answer(question(QStringLiteral("pushQuestion")), QStringLiteral("Cancel"));
    EXPECT_EQ(saves(), 0);
    click(QStringLiteral("Push to keypad"));
    answer(question(QStringLiteral("pushQuestion")), QStringLiteral("Push anyway"));
    ASSERT_TRUE(waitUntil([&] { return saves() == 1; }));
    ASSERT_TRUE(
        waitUntil([&] { return relay().keypadConfig(m_email) == e->text().toStdString(); }));

    // Fixing the line clears the mark and the message once typing pauses.
    e->setCursorPosition(3, 0);
    QTest::keyClick(e, Qt::Key_Space);
    ASSERT_TRUE(e->text().startsWith(QStringLiteral("a: 1\nb:\n  c: 2\n  d: 3\n")));
    EXPECT_TRUE(marked(e, 3));
    m_clock.advance(YamlChecker::kPause);
    EXPECT_FALSE(marked(e, 3));
    EXPECT_TRUE(problemLine().isEmpty());
    EXPECT_FALSE(shown(QStringLiteral("editorProblem")));
}

TEST_F(YamlEditorTest, ALargeTextIsCheckedOffTheUiThreadBeforeAPushOfItAsks) {
    std::string large;
    for (int i = 0; large.size() < 2 * YamlChecker::kWorkerThreshold; ++i)
        large += "key" + std::to_string(i) + ": [a, b, c]\n";
    large += "broken: [open\n";
    relay().setKeypadConfig(m_email, large);
    auto* p = openEditor();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->checker().isChecking());  // the fetched text goes to the worker

    // Pushed while the check of the earlier text still runs: the question waits for the
    // check of the text pushed.
    p->editor()->append(QStringLiteral("more: 1\n"));
    click(QStringLiteral("Push to keypad"));
    auto* box = question(QStringLiteral("pushQuestion"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(p->checker().isCurrent());
    ASSERT_TRUE(p->checker().problem().has_value());
    EXPECT_TRUE(marked(p->editor(), p->checker().problem()->line - 1));
    answer(box, QStringLiteral("Cancel"));
    EXPECT_EQ(saves(), 0);
}

TEST_F(YamlEditorTest, AFailedFetchIsShownAndAPushFromItAsksFirst) {
    relay().failNext(kGetConfig, 14, "fetch failed");
    auto* p = openEditor();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->loadFailed());
    EXPECT_TRUE(shown(QStringLiteral("editorLoadError")));
    EXPECT_EQ(
        label(QStringLiteral("editorLoadErrorText"))->text(),
        QStringLiteral("Couldn't load the configuration: UNAVAILABLE (code 14): fetch failed"));
    EXPECT_TRUE(p->editor()->text().isEmpty());

    p->editor()->setText(QStringLiteral("typed: into the empty page\n"));
    click(QStringLiteral("Push to keypad"));
    answer(question(QStringLiteral("pushQuestion")), QStringLiteral("Cancel"));
    drainEvents();
    EXPECT_EQ(saves(), 0);
    EXPECT_EQ(relay().keypadConfig(m_email), kStored);

    // "Reload" (after the discard question for the typed text) brings the stored text.
    click(QStringLiteral("Reload"));
    answer(question(QStringLiteral("discardQuestion")), QStringLiteral("Discard"));
    ASSERT_TRUE(waitUntil([&] { return !p->isLoading() && !p->loadFailed(); }));
    EXPECT_EQ(p->editor()->text(), QString::fromUtf8(kStored));
    EXPECT_FALSE(shown(QStringLiteral("editorLoadError")));

    // Loaded now: a push goes without a question.
    p->editor()->append(QStringLiteral("x: 1\n"));
    pushAndWait();
    EXPECT_EQ(find<QMessageBox>(QStringLiteral("pushQuestion")), nullptr);
    EXPECT_EQ(saves(), 1);
}

TEST_F(YamlEditorTest, AConfirmedPushFromAFailedFetchStoresTheText) {
    relay().failNext(kGetConfig, 13, "broken");
    auto* p = openEditor();
    ASSERT_NE(p, nullptr);
    p->editor()->setText(QStringLiteral("fresh: start\n"));
    click(QStringLiteral("Push to keypad"));
    answer(question(QStringLiteral("pushQuestion")), QStringLiteral("Push anyway"));
    ASSERT_TRUE(waitUntil([&] { return p->model().pushReport().has_value(); }));
    EXPECT_EQ(relay().keypadConfig(m_email), "fresh: start\n");
    EXPECT_FALSE(p->loadFailed());
    EXPECT_FALSE(shown(QStringLiteral("editorLoadError")));
}

TEST_F(YamlEditorTest, ViewDocsHandsTheDocsSettingToTheLauncher) {
    auto* p = openEditor();
    ASSERT_NE(p, nullptr);
    click(QStringLiteral("View docs"));
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_EQ(opener.opened[0].first, QUrl(QString::fromLatin1(kDocsUrl)));
    EXPECT_EQ(opener.opened[0].second, UrlOpenMode::ExternalApplication);
    EXPECT_EQ(page(), p);  // the page stays
}

// Ctrl+S (QKeySequence::Save, Cmd+S on macOS) pushes; Tab indents but Ctrl+Tab and
// Ctrl+Shift+Tab lead out of the editor; every button is reached with Tab and has a name.
TEST_F(YamlEditorTest, TheKeyboardPushesAndLeadsOutOfTheEditorToNamedButtons) {
    auto* p = openEditor();
    ASSERT_NE(p, nullptr);
    auto* e = p->editor();
    e->setFocus();
    e->setCursorPosition(e->lines() - 1, 0);
    QTest::keyClicks(e, QStringLiteral("more: 1"));
    QTest::keySequence(e, QKeySequence::Save);
    ASSERT_TRUE(waitUntil([&] { return saves() == 1; }));
    ASSERT_TRUE(
        waitUntil([&] { return relay().keypadConfig(m_email) == e->text().toStdString(); }));

    // Tab is an indent in the editor.
    const QString before = e->text();
    QTest::keyClick(e, Qt::Key_Tab);
    EXPECT_NE(e->text(), before);
    EXPECT_EQ(QApplication::focusWidget(), e);
    e->undo();

    QTest::keyClick(e, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), button(QStringLiteral("Close")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), button(QStringLiteral("Push to keypad")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), button(QStringLiteral("View docs")));

    e->setFocus();
    QTest::keyClick(e, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    auto* back = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(p->isAncestorOf(back));
    EXPECT_EQ(e->text(), before);  // neither key typed into the text

    // Every button of the page: reached with Tab, named for assistive technology.
    for (auto* b : p->findChildren<QAbstractButton*>()) {
        if (!b->isVisible())
            continue;
        EXPECT_FALSE(b->accessibleName().isEmpty()) << b->objectName().toStdString();
        EXPECT_TRUE(b->focusPolicy() & Qt::TabFocus) << b->objectName().toStdString();
    }
}

// "Push anyway" of text that does not parse: the outcome shows beside the parse error, which
// stays until the text parses.
TEST_F(YamlEditorTest, APushAnywayKeepsTheParseErrorShownBesideTheOutcome) {
    relay().setKeypadConfig(m_email, "a: 1\nb:\n  c: 2\n d: 3\n");
    auto* p = openEditor();
    ASSERT_NE(p, nullptr);
    const QString problem =
        QString::fromStdString(describeYamlProblem(*checkYaml(p->editor()->text().toStdString())));
    ASSERT_EQ(problemLine(), problem);
    p->editor()->append(QStringLiteral("e: 4\n"));
    m_clock.advance(YamlChecker::kPause);
    click(QStringLiteral("Push to keypad"));
    answer(question(QStringLiteral("pushQuestion")), QStringLiteral("Push anyway"));
    ASSERT_TRUE(
        waitUntil([&] { return saves() == 1 && !status().isEmpty() && !p->model().isPushing(); }));
    EXPECT_EQ(status(), QStringLiteral("Stored; no keypad is connected to tell"));
    EXPECT_EQ(problemLine(), problem);
    EXPECT_TRUE(shown(QStringLiteral("editorProblem")));
    EXPECT_EQ(textColour(label(QStringLiteral("editorProblem"))), ui::errorText());
}

// Long failures: one short sentence, the full text on request, and the buttons stay put.
TEST_F(YamlEditorTest, ALongFailureIsAShortSentenceWithItsDetailsOnRequest) {
    auto* p = openEditor();
    ASSERT_NE(p, nullptr);
    QStringList names{QStringLiteral("Close"), QStringLiteral("Push to keypad"),
                      QStringLiteral("View docs")};
    const auto geometry = [&] {
        QList<QRect> rects;
        for (const auto& n : names) {
            auto* b = button(n);
            rects << QRect(b->mapTo(&window, QPoint(0, 0)), b->size());
        }
        return rects;
    };
    const auto before = geometry();

    // The relay's own refusal of more than 1 MiB.
    std::string large;
    for (int i = 0; large.size() <= 1024 * 1024; ++i)
        large += "key" + std::to_string(i) + ": [a, b, c]\n";
    p->editor()->setText(QString::fromStdString(large));
    click(QStringLiteral("Push to keypad"));
    ASSERT_TRUE(waitUntil([&] { return !p->model().isPushing() && p->model().pushReport(); }, 60s));
    EXPECT_EQ(status(), QStringLiteral("Push failed. The configuration is larger than 1 MiB."));
    const QString full = label(QStringLiteral("editorStatus"))->toolTip();
    EXPECT_TRUE(full.contains(QStringLiteral("Configuration too large"))) << full.toStdString();
    ASSERT_TRUE(shown(QStringLiteral("Details")));
    EXPECT_FALSE(shown(QStringLiteral("editorStatusDetails")));
    click(QStringLiteral("Details"));
    EXPECT_TRUE(shown(QStringLiteral("editorStatusDetails")));
    EXPECT_EQ(text("editorStatusDetails"), full);
    EXPECT_EQ(geometry(), before);

    // Any other long failure: a sentence, wrapped within the page.
    relay().failNext(kSaveConfig, 13, std::string(600, 'x'));
    p->editor()->setText(QStringLiteral("short: 1\n"));
    pushAndWait();
    EXPECT_EQ(status(),
              QStringLiteral("Push failed. The Relay service could not store the configuration."));
    EXPECT_LE(label(QStringLiteral("editorStatus"))->width(), window.width());
    EXPECT_EQ(text("editorStatusDetails").size(),
              QStringLiteral("INTERNAL (code 13): ").size() + 600);
    EXPECT_EQ(geometry(), before);
    EXPECT_LE(window.minimumSizeHint().width(), window.width());
}

// "Close" while a push is on its way: the push finishes, the keypad is told, and the outcome
// reaches the home screen.
TEST_F(YamlEditorTest, ClosingDuringAPushLetsItFinishAndTheKeypadIsTold) {
    ASSERT_TRUE(waitUntil([&] { return connection().isConnected(); }));
    auto& keypad = addKeypad("phone-close");
    ASSERT_TRUE(waitUntil([&] { return connection().keypadHostname().has_value(); }));
    auto* p = openEditor();
    ASSERT_NE(p, nullptr);
    p->editor()->append(QStringLiteral("late: 1\n"));
    const std::string pushed = p->editor()->text().toStdString();
    relay().delay(kSaveConfig, 300ms);
    click(QStringLiteral("Push to keypad"));
    EXPECT_EQ(status(), QStringLiteral("Pushing to keypad…"));
    QPointer<YamlEditorScreen> closed(p);
    click(QStringLiteral("Close"));
    drainEvents();
    // The page is gone (as the event loop of the program would have it at once).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closed.isNull());
    EXPECT_EQ(find<QMessageBox>(QStringLiteral("discardQuestion")), nullptr);
    EXPECT_EQ(navigator->depth(), 0);
    auto* line = window.findChild<QLabel*>(QStringLiteral("homePushStatus"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QStringLiteral("The push goes on; its outcome will show here."));

    ASSERT_TRUE(waitUntil([&] { return keypad.messageCount() == 1; }));
    EXPECT_EQ(keypad.messages()[0].payload(), KeypadConfigService::kUpdatedNotice);
    EXPECT_EQ(relay().keypadConfig(m_email), pushed);
    ASSERT_TRUE(waitUntil([&] { return line->text() == QStringLiteral("Pushed to keypad"); }));
    EXPECT_EQ(textColour(line), ui::successText());
    m_clock.advance(HomeScreen::kPushLineShown);
    EXPECT_TRUE(line->text().isEmpty());
}

}  // namespace
}  // namespace deskhand::testing
