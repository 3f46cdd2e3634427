// The editor's state holder without any widget, against the local Relay service: the question
// flow as a table of requests and answers, the drafts of unpushed text, and the plain-words
// sentence of a failed push.
#include "core/config/yaml_editor_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <optional>

#include "core/config/editor_draft.h"
#include "core/editor/yaml_parse.h"
#include "tests/messenger/messenger_fixture.h"

namespace deskhand::testing {
namespace {

using Question = YamlEditorModel::Question;
using Load = YamlEditorModel::Load;

// Drives YamlEditorModel through whole openings: open() builds a model, copies its replaced text
// into the string view and waits for the fetch; a test then changes view, reports it with edited()
// and makes a request. Requests that would lose or overwrite text raise a question, which answer()
// settles before the request goes on. Results are read from the model's signals, the relay's
// stored text and call count, and the drafts in a temporary folder, which outlive a model and link
// one opening to the next. Further tests cover the draft files and the failure sentences.
constexpr const char* kGetConfig = "/veltra.keypad.KeypadService/GetConfig";
constexpr const char* kSaveConfig = "/veltra.keypad.KeypadService/SaveConfig";
constexpr const char* kStored = "buttons:\n  - label: Copy\n    key: cmd+c\n";

// A model over a stand-in for the page's text, on the real connection to the local relay.
class YamlEditorModelTest : public MessengerTest {
protected:
    void SetUp() override {
        MessengerTest::SetUp();
        Scheduler::setInstance(&m_clock);
        relay().setKeypadConfig(m_email, kStored);
        m_savesBefore = relay().callCount(kSaveConfig);
        m_drafts = std::make_unique<EditorDrafts>(m_dir.path());
    }
    void TearDown() override {
        // The model was built on the connection and the clock, so it goes before the base fixture
        // takes the connection down and before the scheduler is unset.
        m_model.reset();
        MessengerTest::TearDown();
        Scheduler::setInstance(nullptr);
    }

    // A new opening that shows its text in view, fetched and settled.
    YamlEditorModel& open(bool fetchFails = false) {
        if (fetchFails)
            relay().failNext(kGetConfig, 14, "fetch failed");
        // The new model is built before the assignment destroys the previous one, and a reference
        // returned by an earlier open() must not be used after this.
        m_model = std::make_unique<YamlEditorModel>(connection(), &checkYaml, m_email,
                                                    m_drafts.get(), m_clock);
        view.clear();
        m_model->attachView([this] { return view; });
        // Connected before start() so that the replacement made by the fetch is not missed; with
        // the model as context, the connection ends with it.
        QObject::connect(m_model.get(), &YamlEditorModel::textReplaced, m_model.get(),
                         [this] { view = m_model->replacedText(); });
        m_model->start();
        EXPECT_TRUE(waitUntil([&] { return m_model->load() != Load::Loading; }));
        return *m_model;
    }
    int saves() const { return relay().callCount(kSaveConfig) - m_savesBefore; }
    bool settled() const { return !m_model->isPushing(); }

    ManualScheduler m_clock;
    QTemporaryDir m_dir;
    std::unique_ptr<EditorDrafts> m_drafts;
    std::unique_ptr<YamlEditorModel> m_model;
    std::string view;
    int m_savesBefore = 0;
};

enum class Request { Push, Close, Reload, Quit };

// One row: the text added, the request, the question it must raise, the answer and what has to
// follow. An empty answer means that no question is answered, which is different from answering no
// (false).
struct FlowCase {
    const char* name;
    bool fetchFails;
    const char* edit;  // appended to the text before the request
    Request request;
    Question asked;              // the question the request raises
    std::optional<bool> answer;  // how it is answered
    bool closes;                 // closeRequested
    bool quits;                  // the window may close (at once or once answered)
    int saves;                   // SaveConfig calls in the end
    friend void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }
};

class QuestionFlowTest : public YamlEditorModelTest,
                         public ::testing::WithParamInterface<FlowCase> {};

TEST_P(QuestionFlowTest, RequestAndAnswer) {
    const FlowCase& c = GetParam();
    auto& model = open(c.fetchFails);
    view += c.edit;
    // Called even when the edit is empty, so the rows without edits also show that the model does
    // not take the call itself as a change.
    model.edited();
    QSignalSpy closes(&model, &YamlEditorModel::closeRequested);
    QSignalSpy quits(&model, &YamlEditorModel::quitConfirmed);
    bool quitAtOnce = false;
    switch (c.request) {
        case Request::Push:
            model.requestPush();
            break;
        case Request::Close:
            model.requestClose();
            break;
        case Request::Reload:
            model.requestReload();
            break;
        case Request::Quit:
            quitAtOnce = model.requestQuit();
            break;
    }
    EXPECT_EQ(model.question(), c.asked);
    if (c.asked != Question::None) {
        EXPECT_FALSE(model.questionText().isEmpty());
        EXPECT_FALSE(model.yesLabel().isEmpty());
        EXPECT_FALSE(model.noLabel().isEmpty());
    }
    if (c.answer)
        model.answer(*c.answer);
    EXPECT_EQ(model.question(), Question::None);
    // An accepted push or reload runs on after answer() returns, so the counts below are read only
    // once both have ended.
    ASSERT_TRUE(waitUntil([&] { return settled() && model.load() != Load::Loading; }));
    EXPECT_EQ(closes.count(), c.closes ? 1 : 0);
    // Permission to quit comes either at once as the return value, when nothing is asked, or as
    // the signal after a confirmed discard.
    EXPECT_EQ(quitAtOnce || quits.count() == 1, c.quits);
    EXPECT_EQ(saves(), c.saves);
    if (c.quits) {
        EXPECT_TRUE(model.requestQuit());  // nothing stops the window any more
    }
    // An optional without a value compares unequal to true, so only an accepted reload gets here.
    if (c.request == Request::Reload && c.answer == true) {
        EXPECT_EQ(view, kStored);
    }
    if (c.saves == 1) {
        // The whole text is stored: for PushAValidEdit that is kStored followed by x: 1. After a
        // failed fetch, the successful push also moves load() to Loaded.
        EXPECT_EQ(relay().keypadConfig(m_email), view);
        EXPECT_EQ(model.load(), Load::Loaded);
        EXPECT_FALSE(model.hasUnpushedEdits());
    }
}

// A push asks for two separate reasons: text that does not parse, and a failed fetch, where even
// the valid fresh: 1 would replace a stored text that was not shown. PushUnchanged makes no
// SaveConfig call at all.
const FlowCase kFlowCases[] = {
    {"CloseWithoutEdits", false, "", Request::Close, Question::None, {}, true, false, 0},
    {"CloseWithEditsCancelled", false, "x: 1\n", Request::Close, Question::DiscardToClose, false,
     false, false, 0},
    {"CloseWithEditsDiscarded", false, "x: 1\n", Request::Close, Question::DiscardToClose, true,
     true, false, 0},
    {"ReloadWithEditsDiscarded", false, "x: 1\n", Request::Reload, Question::DiscardToReload, true,
     false, false, 0},
    {"QuitWithoutEdits", false, "", Request::Quit, Question::None, {}, false, true, 0},
    {"QuitWithEditsCancelled", false, "x: 1\n", Request::Quit, Question::DiscardToQuit, false,
     false, false, 0},
    {"QuitWithEditsDiscarded", false, "x: 1\n", Request::Quit, Question::DiscardToQuit, true, false,
     true, 0},
    {"PushAValidEdit", false, "x: 1\n", Request::Push, Question::None, {}, false, false, 1},
    {"PushUnchanged", false, "", Request::Push, Question::None, {}, false, false, 0},
    {"PushInvalidYamlCancelled", false, "broken: [open\n", Request::Push, Question::PushAnyway,
     false, false, false, 0},
    {"PushInvalidYamlAnyway", false, "broken: [open\n", Request::Push, Question::PushAnyway, true,
     false, false, 1},
    {"PushAfterAFailedFetchAnyway", true, "fresh: 1\n", Request::Push, Question::PushAnyway, true,
     false, false, 1},
    {"PushAfterAFailedFetchCancelled", true, "fresh: 1\n", Request::Push, Question::PushAnyway,
     false, false, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Requests, QuestionFlowTest, ::testing::ValuesIn(kFlowCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(YamlEditorModelTest, DraftFilesAreOwnerOnlyNamedByAHashAndWrittenWhole) {
    const QDateTime at =
        QDateTime::fromString(QStringLiteral("2026-12-31T12:34:56.000Z"), Qt::ISODateWithMs);
    ASSERT_TRUE(m_drafts->save(m_email, "a: 1\n", at));
    const QString file = m_drafts->fileFor(m_email);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask keeps the permission bits and drops the file type; 0600 is read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_FALSE(file.contains(QString::fromStdString(m_email).section('@', 0, 0)));
    // The same account however the address is written; another account has its own file.
    EXPECT_EQ(m_drafts->fileFor(" " + QString::fromStdString(m_email).toUpper().toStdString()),
              file);
    EXPECT_NE(m_drafts->fileFor("other@example.com"), file);

    // Rewritten in place of the old one, nothing else left in the folder.
    ASSERT_TRUE(m_drafts->save(m_email, "a: 2\n", at));
    // Hidden files are listed too, so a leftover temporary file whose name starts with a dot would
    // be counted.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    const auto draft = m_drafts->load(m_email);
    ASSERT_TRUE(draft.has_value());
    EXPECT_EQ(draft->text, "a: 2\n");
    EXPECT_EQ(draft->savedAt, at);
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);

    m_drafts->remove(m_email);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(m_drafts->load(m_email).has_value());
}

TEST_F(YamlEditorModelTest, UnpushedTextIsKeptAndOfferedAtTheNextOpening) {
    auto& first = open();
    view += "mine: 1\n";
    first.edited();
    const std::string typed = view;
    first.detachView();  // the page went without a question (the window was destroyed)
    // The draft must be on disk as soon as detachView() returns: the test neither advances the
    // clock nor runs the event loop in between.
    ASSERT_TRUE(m_drafts->load(m_email).has_value());
    EXPECT_EQ(m_drafts->load(m_email)->text, typed);

    // Destroys the first model and empties view, so the typed text can come back only from the
    // draft file.
    auto& second = open();
    EXPECT_EQ(view, kStored);
    ASSERT_EQ(second.question(), Question::RestoreDraft);
    EXPECT_TRUE(second.questionText().startsWith(QStringLiteral("Restore unpushed edits from ")));
    EXPECT_EQ(second.yesLabel(), QStringLiteral("Restore"));
    EXPECT_EQ(second.noLabel(), QStringLiteral("Discard"));
    second.answer(true);
    EXPECT_EQ(view, typed);
    EXPECT_TRUE(second.hasUnpushedEdits());
    EXPECT_TRUE(m_drafts->load(m_email).has_value());  // until it is pushed or discarded

    second.requestPush();
    ASSERT_TRUE(waitUntil([&] { return settled() && second.pushReport(); }));
    EXPECT_EQ(relay().keypadConfig(m_email), typed);
    EXPECT_FALSE(m_drafts->load(m_email).has_value());

    // Discarded at the next opening: the file goes, the stored text stays.
    view += "again: 1\n";
    // edited() was not called for the last change, so the model has to read the current text
    // through the view callback here.
    second.endSignedInPeriod();
    ASSERT_TRUE(m_drafts->load(m_email).has_value());
    auto& third = open();
    ASSERT_EQ(third.question(), Question::RestoreDraft);
    third.answer(false);
    // The stored text is now typed, pushed above, and no longer kStored.
    EXPECT_EQ(view, typed);
    EXPECT_FALSE(m_drafts->load(m_email).has_value());
}

TEST_F(YamlEditorModelTest, APushThatFailsAfterItsPageClosedKeepsTheText) {
    auto& model = open();
    view += "late: 1\n";
    model.edited();
    const std::string typed = view;
    // Both settings meet the same call: the delay keeps the push under way long enough for the
    // view to be detached before the failure arrives.
    relay().failNext(kSaveConfig, 14, "store offline");
    relay().delay(kSaveConfig, std::chrono::milliseconds(100));
    model.requestPush();
    ASSERT_TRUE(model.isPushing());
    EXPECT_FALSE(model.hasUnpushedEdits());  // on its way: closing asks nothing
    model.detachView();
    EXPECT_FALSE(m_drafts->load(m_email).has_value());
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    ASSERT_TRUE(model.pushReport().has_value());
    EXPECT_EQ(model.pushReport()->summary,
              QStringLiteral("Push failed. The Relay service cannot be reached."));
    // The view is detached by now, so the draft has to come from text the model kept itself.
    ASSERT_TRUE(m_drafts->load(m_email).has_value());
    EXPECT_EQ(m_drafts->load(m_email)->text, typed);
}

// The size in the sentence comes from the limit named in the message: 1048576 bytes is 1024 *
// 1024, so 1 MiB, and 65536 / 1024 gives 64 KiB. The same code 3 without a limit in its text gets
// the general refusal.
TEST(PushFailureWords, OneShortSentenceForEachKindOfFailure) {
    const struct {
        int code;
        std::string text;
        const char* expected;
    } cases[] = {
        {3, "INVALID_ARGUMENT (code 3): Configuration too large (limit 1048576 bytes)",
         "The configuration is larger than 1 MiB."},
        {3, "INVALID_ARGUMENT (code 3): Configuration too large (limit 65536 bytes)",
         "The configuration is larger than 64 KiB."},
        {3, "INVALID_ARGUMENT (code 3): bad", "The Relay service refused the configuration."},
        {8, "RESOURCE_EXHAUSTED (code 8): message larger than max",
         "The configuration is larger than the Relay service accepts."},
        {14, "UNAVAILABLE (code 14): failed to connect to all addresses",
         "The Relay service cannot be reached."},
        {4, "DEADLINE_EXCEEDED (code 4): Deadline Exceeded",
         "The Relay service did not answer in time."},
        {16, "UNAUTHENTICATED (code 16): session rejected",
         "The session has ended; sign in again."},
        {13, "INTERNAL (code 13): " + std::string(2000, 'x'),
         "The Relay service could not store the configuration."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(YamlEditorModel::describePushFailure(c.code, c.text),
                  QString::fromUtf8(c.expected))
            << c.text.substr(0, 80);
    }
}

}  // namespace
}  // namespace deskhand::testing
