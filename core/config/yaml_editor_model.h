#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/config/editor_draft.h"
#include "core/config/keypad_config_service.h"
#include "core/config/yaml_check.h"
#include "core/platform/lifetime.h"

namespace deskhand {

class MessengerLink;
class Scheduler;

// What one opening of the YAML editor is about, without any widget: the text, the text the
// Relay service is known to hold, the check of the text, the fetch and the pushes, and the
// questions that guard the user's work. The page (YamlEditorScreen) shows it and turns the
// user's actions into requests; questions are states that the page shows and answers.
//
// While a page shows the text, the text lives in the page's editor and is read through the
// page's text source; when the page goes, the model takes its last text. A push that was
// started finishes even when the page has gone (whoever holds the model keeps it alive), and
// unpushed text is kept as a draft of the account when the page or the signed-in period ends.
class YamlEditorModel : public QObject {
    Q_OBJECT

public:
    enum class Load { Loading, Loaded, Failed };
    enum class Question {
        None,
        RestoreDraft,     // a draft was found: "Restore" or "Discard"
        DiscardToClose,   // "Close" with unpushed edits
        DiscardToReload,  // "Reload" with unpushed edits
        DiscardToQuit,    // the window closes with unpushed edits
        PushAnyway,       // the text does not parse, or the fetch failed
    };
    // The outcome of the last push, in words for the status line.
    struct PushReport {
        KeypadConfigService::SaveStatus status = KeypadConfigService::SaveStatus::Unchanged;
        QString summary;  // one short sentence
        QString detail;   // the full error text of a failure; empty otherwise
    };
    using TextSource = std::function<std::string()>;

    // link: the signed-in user's messenger link. check: parses the text (the editor module's
    // checkYaml). email and drafts: the account whose drafts are kept (none kept when email is
    // empty or drafts is null).
    YamlEditorModel(MessengerLink& link, YamlCheckFunction check, std::string email = {},
                    EditorDrafts* drafts = nullptr, Scheduler& scheduler = Scheduler::instance());
    ~YamlEditorModel() override;

    // The page that shows the text. detachView() takes the page's last text; unpushed text is
    // kept as a draft then unless it was discarded or is on its way to the relay.
    void attachView(TextSource source);
    void detachView();
    bool hasView() const { return static_cast<bool>(m_source); }

    Load load() const { return m_load; }
    const std::string& loadError() const { return m_loadError; }
    std::string text() const;
    // The text the page must show after textReplaced().
    const std::string& replacedText() const { return m_text; }
    const std::string& storedText() const { return m_stored; }
    // Text that differs from what the relay holds and from what is on its way there.
    bool hasUnpushedEdits() const;
    bool isPushing() const { return m_pushesInFlight > 0; }
    // The problem of the last text checked (none while it parses).
    const std::optional<YamlProblem>& problem() const { return m_checker->problem(); }
    const std::optional<PushReport>& pushReport() const { return m_report; }
    bool signedInPeriodEnded() const { return m_periodEnded; }

    Question question() const { return m_question; }
    QString questionText() const;
    QString yesLabel() const;  // the action: "Discard", "Restore", "Push anyway"
    QString noLabel() const;   // "Cancel", or "Discard" for a draft
    // The draft offered by RestoreDraft.
    const std::optional<EditorDraft>& offeredDraft() const { return m_offered; }

    KeypadConfigService& service() { return *m_service; }
    YamlChecker& checker() { return *m_checker; }

    // Requests.
    void start();                     // fetches the stored text
    void showText(std::string text);  // loaded with text at once, no fetch (the benchmark)
    void edited();                    // the page's text changed
    void requestPush();
    void requestClose();
    void requestReload();
    // Whether the window may close now; with unpushed edits it asks first (DiscardToQuit)
    // and emits quitConfirmed() once they are discarded.
    bool requestQuit();
    void answer(bool yes);
    // The signed-in period is over: unpushed text is kept as a draft and the link let go.
    void endSignedInPeriod();

    // One short sentence in plain words for a failed push; the full text stays the detail.
    static QString describePushFailure(int code, const std::string& errorText);

signals:
    void changed();         // anything shown may have changed
    void textReplaced();    // the page shows replacedText() in place of its text
    void closeRequested();  // the page closes
    void quitConfirmed();   // the window may close now
    void pushFinished();    // pushReport() tells how
    void viewDetached();

private:
    void replaceText(std::string text);
    void onChecked();
    void decidePush();
    void startPush(std::string text);
    void ask(Question question);
    void offerDraft();
    void keepDraft();
    void removeDraft();
    bool hasUnstoredText() const { return text() != m_stored; }

    std::unique_ptr<KeypadConfigService> m_service;
    std::string m_email;
    EditorDrafts* m_drafts;
    YamlChecker* m_checker;
    TextSource m_source;

    Load m_load = Load::Loading;
    std::string m_loadError;
    std::string m_text;    // the text while no page shows it, and a replacement for the page
    std::string m_stored;  // what the relay is known to hold
    std::string m_lastPushed;
    int m_pushesInFlight = 0;
    bool m_pushWaitsForCheck = false;
    std::string m_pushText;  // the text of the press waiting for the check or the answer
    std::optional<PushReport> m_report;
    Question m_question = Question::None;
    std::optional<EditorDraft> m_offered;
    bool m_discarded = false;
    bool m_periodEnded = false;
    bool m_started = false;
    Lifetime m_lifetime;  // docs/architecture.md, "Lifetimes of coroutines"
};

}  // namespace deskhand
