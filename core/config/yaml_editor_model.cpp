/*
 * Drives the YAML editor without owning its widget: the text comes from an attached view, or from
 * m_text when there is none. start() loads the stored text and may offer a saved draft; edits go
 * to the checker; a push waits for the check of its text, may raise a question, and then runs as a
 * coroutine over the service. At most one question is open at a time, and answer() carries out
 * what it was asked for. m_stored is the yardstick for unpushed edits, and so for drafts and for
 * the questions before closing, reloading or quitting.
 */
#include "core/config/yaml_editor_model.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <utility>

#include "core/platform/scheduler.h"
#include "core/platform/task.h"

namespace deskhand {

namespace {

QString fromUtf8(const std::string& s) {
    // The explicit length keeps text after an embedded NUL, which a plain C string conversion
    // would cut off.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// 1048576 -> "1 MiB", 65536 -> "64 KiB".
QString sizeInWords(qint64 bytes) {
    constexpr qint64 kKiB = 1024;
    // MiB is tried first because its multiples are multiples of 1 KiB too. Zero and uneven sizes
    // fall through: 1536 gives "1536 bytes".
    if (bytes > 0 && bytes % (kKiB * kKiB) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (kKiB * kKiB));
    if (bytes > 0 && bytes % kKiB == 0)
        return QStringLiteral("%1 KiB").arg(bytes / kKiB);
    return QStringLiteral("%1 bytes").arg(bytes);
}

}  // namespace

// Without an e-mail address there is no account to file drafts under, so drafts are switched off.
// The test reads m_email because the parameter has been moved from, which requires m_email to be
// declared before m_drafts.
YamlEditorModel::YamlEditorModel(MessengerLink& link, YamlCheckFunction check, std::string email,
                                 EditorDrafts* drafts, Scheduler& scheduler)
    : m_service(std::make_unique<KeypadConfigService>(link)),
      m_email(std::move(email)),
      m_drafts(m_email.empty() ? nullptr : drafts),
      m_checker(new YamlChecker(
          check, [this] { return text(); }, scheduler, this)) {
    connect(m_checker, &YamlChecker::checked, this, [this] { onChecked(); });
}

YamlEditorModel::~YamlEditorModel() {
    // No draft is written here; detachView() and endSignedInPeriod() do that while the text can
    // still be read.
    m_service->dispose();
}

void YamlEditorModel::attachView(TextSource source) {
    m_source = std::move(source);
}

void YamlEditorModel::detachView() {
    if (!m_source)
        return;
    // Copied before the source is dropped, because text() falls back to m_text from then on and
    // keepDraft() below reads it.
    m_text = m_source();
    m_source = nullptr;
    m_question = Question::None;
    // A push still waiting for its check is called off; its text is covered by the draft instead.
    m_pushWaitsForCheck = false;
    // A push on its way decides for itself once it ends.
    if (!isPushing())
        keepDraft();
    emit viewDetached();
}

std::string YamlEditorModel::text() const {
    return m_source ? m_source() : m_text;
}

bool YamlEditorModel::hasUnpushedEdits() const {
    if (m_load == Load::Loading)
        return false;
    const std::string current = text();
    // Text on its way to the relay does not count as unpushed. With "a" stored and "b" being
    // pushed, an editor showing "b" has no unpushed edits, while one showing "c" has.
    return current != m_stored && !(isPushing() && current == m_lastPushed);
}

QString YamlEditorModel::questionText() const {
    const QString unpushed = QStringLiteral("Your edits have not been pushed to the keypad.");
    switch (m_question) {
        case Question::None:
            return {};
        case Question::RestoreDraft:
            return QStringLiteral("Restore unpushed edits from %1?")
                .arg(m_offered ? QLocale().toString(m_offered->savedAt.toLocalTime(),
                                                    QLocale::ShortFormat)
                               : QString());
        case Question::DiscardToClose:
            return unpushed + QStringLiteral(" Discard them?");
        case Question::DiscardToReload:
            return unpushed + QStringLiteral(" Discard them and reload?");
        case Question::DiscardToQuit:
            return unpushed + QStringLiteral(" Discard them and close Deskhand?");
        case Question::PushAnyway: {
            // Both doubts can apply at once; they are then shown as separate paragraphs above the
            // question.
            QStringList doubts;
            if (m_load == Load::Failed) {
                doubts << QStringLiteral(
                    "The stored configuration could not be loaded, so pushing replaces it "
                    "with this text.");
            }
            if (const auto& p = problem()) {
                doubts << QStringLiteral("This text is not valid YAML (%1).")
                              .arg(fromUtf8(describeYamlProblem(*p)));
            }
            doubts << QStringLiteral("Push it to the keypad anyway?");
            return doubts.join(QStringLiteral("\n\n"));
        }
    }
    return {};
}

QString YamlEditorModel::yesLabel() const {
    switch (m_question) {
        case Question::RestoreDraft:
            return QStringLiteral("Restore");
        case Question::PushAnyway:
            return QStringLiteral("Push anyway");
        case Question::None:
            return {};
        // Covers the questions before closing, reloading and quitting, where yes throws the edits
        // away.
        default:
            return QStringLiteral("Discard");
    }
}

QString YamlEditorModel::noLabel() const {
    if (m_question == Question::None)
        return {};
    // For a draft, no is the destructive answer: answer() then deletes the file. For the other
    // questions it changes nothing.
    return m_question == Question::RestoreDraft ? QStringLiteral("Discard")
                                                : QStringLiteral("Cancel");
}

void YamlEditorModel::start() {
    m_started = true;
    m_load = Load::Loading;
    m_question = Question::None;
    emit changed();
    // The lambda captures nothing and takes its data as parameters: those are copied into the
    // coroutine frame, while captures would die with the temporary lambda at the first suspension.
    [](YamlEditorModel* self, Lifetime::Watch alive) -> Task<> {
        const auto outcome = co_await self->m_service->load();
        if (alive.expired())
            co_return;  // gone while loading: nothing is shown
        self->m_load = outcome.ok ? Load::Loaded : Load::Failed;
        self->m_loadError = outcome.errorText;
        // After a failed load yamlText() still has its earlier value, which is empty on a first
        // load. That text is shown, and Load::Failed makes decidePush() ask before replacing what
        // the relay holds.
        self->m_stored = self->m_service->yamlText();
        self->replaceText(self->m_stored);
        self->offerDraft();
        emit self->changed();
    }(this, m_lifetime.watch());
}

// Shows a given text as if it had been loaded. The service is not involved and no draft is
// offered.
void YamlEditorModel::showText(std::string text) {
    m_started = true;
    m_load = Load::Loaded;
    m_stored = text;
    replaceText(std::move(text));
    emit changed();
}

void YamlEditorModel::replaceText(std::string text) {
    m_text = std::move(text);
    m_report.reset();
    // With a view attached, text() reads the view, so it must take over m_text while handling this
    // signal; the check started below would otherwise see the old text.
    emit textReplaced();
    // Marks the last check result as outdated. Without this, checkNow() could find the result
    // current and return without checking; it also ends the pause begun here.
    m_checker->changed();
    m_checker->checkNow();
}

void YamlEditorModel::edited() {
    if (m_report) {
        m_report.reset();
        emit changed();
    }
    m_checker->changed();
}

void YamlEditorModel::onChecked() {
    if (m_pushWaitsForCheck) {
        m_pushWaitsForCheck = false;
        decidePush();
    }
    emit changed();
}

void YamlEditorModel::requestPush() {
    if (m_load == Load::Loading || m_periodEnded)
        return;
    // The text of the moment of the press; a question, if any, comes once its check is known.
    m_pushText = text();
    // Nothing new to send, so the check and its question are skipped and save() answers Unchanged.
    if (m_pushText == m_service->yamlText()) {
        startPush(std::exchange(m_pushText, {}));  // reports "No changes to push"
        return;
    }
    // Set before either branch, since onChecked() acts on it. A current result brings no further
    // checked signal, so onChecked() is called directly; otherwise checkNow() leads there, for a
    // text under 64 KiB before it even returns.
    m_pushWaitsForCheck = true;
    if (m_checker->isCurrent())
        onChecked();
    else
        m_checker->checkNow();
}

void YamlEditorModel::decidePush() {
    // While the question is open the text stays in m_pushText; answer() then pushes or clears it.
    if (m_load == Load::Failed || problem()) {
        ask(Question::PushAnyway);
        return;
    }
    startPush(std::exchange(m_pushText, {}));
}

void YamlEditorModel::startPush(std::string text) {
    using Status = KeypadConfigService::SaveStatus;
    // A count and not a flag, because requestPush() does not refuse a new push while an earlier
    // one is under way.
    ++m_pushesInFlight;
    // Set before the signal, so that listeners asking hasUnpushedEdits() already see this text as
    // on its way.
    m_lastPushed = text;
    m_report.reset();
    emit changed();
    [](YamlEditorModel* self, Lifetime::Watch alive, std::string text) -> Task<> {
        const auto outcome = co_await self->m_service->save(text);
        if (alive.expired())
            co_return;
        --self->m_pushesInFlight;
        PushReport report{outcome.status, {}, {}};
        switch (outcome.status) {
            case Status::Unchanged:
                report.summary = QStringLiteral("No changes to push");
                break;
            case Status::Pushed:
                report.summary = QStringLiteral("Pushed to keypad");
                break;
            case Status::StoredNoKeypad:
                report.summary = QStringLiteral("Stored; no keypad is connected to tell");
                break;
            case Status::Failed:
                report.summary = QStringLiteral("Push failed. ") +
                                 describePushFailure(outcome.errorCode, outcome.errorText);
                report.detail = fromUtf8(outcome.errorText);
                break;
            case Status::Abandoned:
                report.summary = outcome.stored
                                     ? QStringLiteral(
                                           "Stored; the session ended before the "
                                           "keypad could be told")
                                     : QStringLiteral("Push abandoned: the session ended");
                break;
        }
        // Goes by stored and not by the status: a Failed push with code 0 and an Abandoned one may
        // both have reached the relay.
        if (outcome.stored) {
            // What the relay holds is known again.
            self->m_stored = text;
            // The relay now holds a known text, so later pushes no longer ask because of the
            // failed load.
            if (self->m_load == Load::Failed)
                self->m_load = Load::Loaded;
            self->removeDraft();
        } else if (!self->hasView() || self->m_periodEnded) {
            // Makes up for the draft that detachView() left out while the push was running.
            self->keepDraft();
        }
        self->m_report = std::move(report);
        emit self->pushFinished();
        // A listener of pushFinished() may have destroyed the model, so the watch is consulted
        // again before self is used.
        if (!alive.expired())
            emit self->changed();
    }(this, m_lifetime.watch(), std::move(text));
}

void YamlEditorModel::requestClose() {
    if (!hasUnpushedEdits()) {
        emit closeRequested();
        return;
    }
    ask(Question::DiscardToClose);
}

void YamlEditorModel::requestReload() {
    if (!hasUnpushedEdits()) {
        start();
        return;
    }
    ask(Question::DiscardToReload);
}

bool YamlEditorModel::requestQuit() {
    // After a confirmed discard the text still differs from the stored one; m_discarded lets the
    // repeated quit request through without asking again.
    if (m_discarded || !hasUnpushedEdits())
        return true;
    ask(Question::DiscardToQuit);
    return false;
}

void YamlEditorModel::answer(bool yes) {
    // Cleared before acting, so listeners called below no longer see the question and a second
    // answer does nothing.
    const Question asked = std::exchange(m_question, Question::None);
    switch (asked) {
        case Question::None:
            break;
        case Question::RestoreDraft:
            if (yes && m_offered) {
                // The file stays until the text is pushed or discarded.
                replaceText(m_offered->text);
            } else {
                removeDraft();
            }
            m_offered.reset();
            break;
        case Question::DiscardToClose:
            if (yes) {
                // Keeps keepDraft() from writing the discarded text back when the view is detached
                // during closing.
                m_discarded = true;
                removeDraft();
                emit changed();
                emit closeRequested();
                return;
            }
            break;
        case Question::DiscardToReload:
            if (yes) {
                // Removed before start(), which would otherwise offer the same draft after
                // loading. m_discarded stays unset because editing goes on and later edits still
                // deserve a draft.
                removeDraft();
                start();
                return;
            }
            break;
        case Question::DiscardToQuit:
            if (yes) {
                m_discarded = true;
                removeDraft();
                emit changed();
                emit quitConfirmed();
                return;
            }
            break;
        case Question::PushAnyway:
            if (yes) {
                startPush(std::exchange(m_pushText, {}));
                return;
            }
            // Forgets the text captured at the press; the next press captures the text afresh.
            m_pushText.clear();
            break;
    }
    emit changed();
}

void YamlEditorModel::endSignedInPeriod() {
    if (m_periodEnded)
        return;
    if (m_source)
        m_text = m_source();
    // Written even while a push is running, unlike in detachView(); if that push reaches the
    // relay, startPush() removes the file again.
    keepDraft();
    m_periodEnded = true;
    m_question = Question::None;
    // A save under way can still store its text, but it then reports Abandoned because the keypad
    // is not told.
    m_service->dispose();
    emit changed();
}

void YamlEditorModel::ask(Question question) {
    m_question = question;
    emit changed();
}

void YamlEditorModel::offerDraft() {
    if (!m_drafts)
        return;
    auto draft = m_drafts->load(m_email);
    if (!draft)
        return;
    // The draft matches what was just loaded, for instance because the same text was stored by
    // other means.
    if (draft->text == m_stored) {
        m_drafts->remove(m_email);  // nothing left to restore
        return;
    }
    m_offered = std::move(draft);
    ask(Question::RestoreDraft);
}

void YamlEditorModel::keepDraft() {
    // Before a load has ended there is no stored text to compare with, so a draft written then
    // could replace a good one with an empty or outdated text.
    if (!m_drafts || !m_started || m_discarded || m_load == Load::Loading)
        return;
    const std::string current = text();
    if (current == m_stored)
        return;
    // The result is not used: save() logs its own failure, and its default argument supplies the
    // current UTC time.
    m_drafts->save(m_email, current);
}

void YamlEditorModel::removeDraft() {
    if (m_drafts)
        m_drafts->remove(m_email);
}

// Turns the gRPC status code of a failed save into a sentence for the user; codes without a case
// get the general one at the end.
QString YamlEditorModel::describePushFailure(int code, const std::string& errorText) {
    const QString text = fromUtf8(errorText);
    switch (code) {
        case 3: {  // INVALID_ARGUMENT: the relay's size limit, or another refusal of the text
            static const QRegularExpression limit(QStringLiteral("limit (\\d+) bytes"));
            if (text.contains(QStringLiteral("too large"), Qt::CaseInsensitive)) {
                // "too large: limit 65536 bytes" gives "larger than 64 KiB"; without a readable
                // limit the sentence names no size.
                const auto match = limit.match(text);
                return match.hasMatch() ? QStringLiteral("The configuration is larger than %1.")
                                              .arg(sizeInWords(match.captured(1).toLongLong()))
                                        : QStringLiteral(
                                              "The configuration is larger than the Relay service "
                                              "accepts.");
            }
            return QStringLiteral("The Relay service refused the configuration.");
        }
        case 4:
            return QStringLiteral("The Relay service did not answer in time.");
        case 7:
            return QStringLiteral("This account may not change the keypad configuration.");
        case 8:
            return QStringLiteral("The configuration is larger than the Relay service accepts.");
        case 14:
            return QStringLiteral("The Relay service cannot be reached.");
        case 16:
            return QStringLiteral("The session has ended; sign in again.");
        // The call itself succeeded and sending the notice threw, which save() reports as Failed
        // with code 0.
        case 0:
            return QStringLiteral("The configuration was stored, but the keypad was not told.");
        default:
            return QStringLiteral("The Relay service could not store the configuration.");
    }
}

}  // namespace deskhand
