/*
 * Lets the user edit the keypad's YAML configuration: loads the stored text, has it checked as it
 * changes and pushes it back. The first show event starts load(); the editor is built only once
 * there is a text to show, so m_editor is null until then, and currentText(), hasUnpushedEdits(),
 * onChecked() and push() test for that. An edit is reported to the checker, whose signal leads to
 * onChecked(), which marks the faulty line and also completes a push that was waiting for the
 * result. Loading and saving are coroutines that hold a QPointer to the screen, because it may be
 * closed while they are suspended.
 */
#include "core/screens/yaml_editor_screen.h"

#include <Qsci/qscilexeryaml.h>
#include <Qsci/qsciscintilla.h>

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

#include "core/config/keypad_config_service.h"
#include "core/config/yaml_check.h"
#include "core/messenger/messenger_link.h"
#include "core/platform/url_opener.h"
#include "core/ui/navigator.h"
#include "core/ui/style.h"

namespace deskhand {

namespace {

constexpr int kSpacing = 8;

// The editor's dark highlighting theme.
struct DarkTheme {
    static QColor paper() { return QColor(0x1E, 0x1E, 0x1E); }
    static QColor text() { return QColor(0xD4, 0xD4, 0xD4); }
    static QColor gutter() { return QColor(0x25, 0x25, 0x26); }
    static QColor gutterText() { return QColor(0x85, 0x85, 0x85); }
};

// A fixed-width font keeps the columns of the indentation lined up. The lexer, the editor and the
// line numbers share it.
QFont editorFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(11);
    return font;
}

// The parent owns the lexer, since QsciScintilla::setLexer() does not take ownership. Passing the
// editor makes both end together.
QsciLexerYAML* makeLexer(QObject* parent) {
    auto* lexer = new QsciLexerYAML(parent);
    const QFont font = editorFont();
    lexer->setDefaultPaper(DarkTheme::paper());
    lexer->setDefaultColor(DarkTheme::text());
    lexer->setDefaultFont(font);
    const struct {
        int style;
        QColor colour;
    } styles[] = {
        {QsciLexerYAML::Default, DarkTheme::text()},
        {QsciLexerYAML::Comment, QColor(0x6A, 0x99, 0x55)},
        {QsciLexerYAML::Identifier, QColor(0x9C, 0xDC, 0xFE)},
        {QsciLexerYAML::Keyword, QColor(0x56, 0x9C, 0xD6)},
        {QsciLexerYAML::Number, QColor(0xB5, 0xCE, 0xA8)},
        {QsciLexerYAML::Reference, QColor(0xC5, 0x86, 0xC0)},
        {QsciLexerYAML::DocumentDelimiter, QColor(0xC5, 0x86, 0xC0)},
        {QsciLexerYAML::TextBlockMarker, QColor(0xD7, 0xBA, 0x7D)},
        {QsciLexerYAML::SyntaxErrorMarker, QColor(0xFF, 0xFF, 0xFF)},
        {QsciLexerYAML::Operator, QColor(0xD4, 0xD4, 0xD4)},
    };
    // Each style has its own colour, paper and font, so the dark theme is written into every
    // listed style and not only into the defaults.
    for (const auto& s : styles) {
        lexer->setColor(s.colour, s.style);
        lexer->setPaper(DarkTheme::paper(), s.style);
        lexer->setFont(font, s.style);
    }
    // Must come after the loop, which gives this style the dark paper like the others. The result
    // is white text on red.
    lexer->setPaper(QColor(0xA1, 0x26, 0x0D), QsciLexerYAML::SyntaxErrorMarker);
    return lexer;
}

// The length is passed along, so a zero byte inside the text does not cut it short.
QString fromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// Builds only the "Loading" page. The checker gets a function instead of a text, so that it can
// read the editor's present contents; until the editor exists that function returns an empty
// string.
YamlEditorScreen::YamlEditorScreen(MessengerLink& link, ui::Navigator& navigator,
                                   std::string docsUrl, QWidget* parent)
    : QWidget(parent),
      m_service(std::make_unique<KeypadConfigService>(link)),
      m_navigator(navigator),
      m_docsUrl(std::move(docsUrl)),
      m_checker(new YamlChecker([this] { return currentText(); }, Scheduler::instance(), this)),
      m_pages(new QStackedWidget(this)),
      m_loading(new QLabel(QStringLiteral("Loading"), this)) {
    setObjectName(QStringLiteral("YamlEditorScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    m_loading->setObjectName(QStringLiteral("editorLoading"));
    m_loading->setAlignment(Qt::AlignCenter);
    m_pages->addWidget(m_loading);
    connect(m_checker, &YamlChecker::checked, this, [this] { onChecked(); });
    // Escape closes the page as "Close" does, also while it is still loading.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // The shortcut works only while the focus is on this page or on a widget inside it, so other
    // pages of the window keep their own Escape.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { closePage(); });
}

// Disposes of the service while all the members of the screen still exist; the service object
// itself is destroyed after this body, with its unique_ptr.
YamlEditorScreen::~YamlEditorScreen() {
    m_service->dispose();
}

// Reads the visible page instead of keeping a flag. It is true from construction on, because the
// first page added to a stacked widget becomes the current one.
bool YamlEditorScreen::isLoading() const {
    return m_pages->currentWidget() == m_loading;
}

// A widget gets a show event each time it is shown again. m_loadStarted lets only the first one
// load; otherwise a later one would replace the user's edits with the stored text.
void YamlEditorScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    // After the first frame, which shows "Loading" (unless a text was shown meanwhile).
    QTimer::singleShot(0, this, [this] {
        if (!m_editing)
            load();
    });
}

// Takes only an Escape without modifiers. While a completion list or call tip is open the key goes
// on to the editor, which closes that first. Returning true keeps Scintilla from handling the key
// as well, and nothing of the screen is used after closePage().
bool YamlEditorScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_editor && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier &&
        !m_editor->isListActive() && !m_editor->isCallTipActive()) {
        closePage();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Serves both the first load and "Reload". It returns at the first suspension, leaving the
// "Loading" page up until the answer arrives.
void YamlEditorScreen::load() {
    m_pages->setCurrentWidget(m_loading);
    QPointer<YamlEditorScreen> self(this);
    // The pointer is a parameter and not a capture: parameters are copied into the coroutine's
    // frame, while captures live in the lambda object, which is gone once this statement ends.
    [](QPointer<YamlEditorScreen> self) -> Task<> {
        const auto outcome = co_await self->m_service->load();
        if (!self)
            co_return;  // closed while loading: nothing is built
        // Remembered so that a later push warns that it would replace a configuration nobody has
        // seen here.
        self->m_loadFailed = !outcome.ok;
        // Does nothing on a reload, when the editor already exists.
        self->buildEditor();
        // This is the same text that hasUnpushedEdits() later compares the editor with.
        self->m_editor->setText(fromUtf8(self->m_service->yamlText()));
        if (!outcome.ok) {
            self->m_loadErrorText->setText(QStringLiteral("Couldn't load the configuration: ") +
                                           fromUtf8(outcome.errorText));
        }
        self->m_loadErrorBox->setVisible(!outcome.ok);
        self->m_pages->setCurrentWidget(self->m_editing);
        self->m_editor->setFocus();
        self->m_checker->checkNow();
    }(self);
}

// Shows a given text without asking the service. Setting m_loadStarted keeps a later show event
// from loading over it. Unless the text equals the service's own, it counts as an unpushed edit.
void YamlEditorScreen::showText(const std::string& text) {
    m_loadStarted = true;
    buildEditor();
    m_editor->setText(fromUtf8(text));
    m_loadErrorBox->hide();
    m_pages->setCurrentWidget(m_editing);
}

// Builds the editing page once; later calls return at once and the widgets are reused. The page is
// added but not made current: callers first set the text, then switch to it.
void YamlEditorScreen::buildEditor() {
    if (m_editing)
        return;
    m_editing = new QWidget(m_pages);
    auto* column = new QVBoxLayout(m_editing);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_loadErrorBox = new QFrame(m_editing);
    m_loadErrorBox->setObjectName(QStringLiteral("editorLoadError"));
    // Without this a child frame does not paint the Window colour set below.
    m_loadErrorBox->setAutoFillBackground(true);
    {
        QPalette palette = m_loadErrorBox->palette();
        palette.setColor(QPalette::Window, ui::lightRed());
        m_loadErrorBox->setPalette(palette);
        auto* row = new QHBoxLayout(m_loadErrorBox);
        row->setContentsMargins(kSpacing, kSpacing, kSpacing, kSpacing);
        m_loadErrorText = new QLabel(m_loadErrorBox);
        m_loadErrorText->setObjectName(QStringLiteral("editorLoadErrorText"));
        m_loadErrorText->setWordWrap(true);
        ui::setTextColour(m_loadErrorText, ui::systemRed());
        auto* reload = new QPushButton(QStringLiteral("Reload"), m_loadErrorBox);
        reload->setObjectName(QStringLiteral("Reload"));
        ui::makeTinted(reload);
        // The explicit this-> is needed because the local button named reload hides the method.
        connect(reload, &QPushButton::clicked, this, [this] { this->reload(); });
        row->addWidget(m_loadErrorText, 1);
        row->addWidget(reload, 0, Qt::AlignVCenter);
    }
    column->addWidget(m_loadErrorBox);

    auto* note = new QLabel(QString::fromUtf8(kNote), m_editing);
    note->setObjectName(QStringLiteral("editorNote"));
    note->setWordWrap(true);
    note->setContentsMargins(kSpacing, kSpacing, kSpacing, kSpacing);
    column->addWidget(note);

    m_editor = new QsciScintilla(m_editing);
    m_editor->setObjectName(QStringLiteral("yamlEditor"));
    m_editor->setAccessibleName(QStringLiteral("YAML configuration"));
    // Makes the editor hold its text as UTF-8, so characters outside Latin-1 survive.
    m_editor->setUtf8(true);
    m_editor->setLexer(makeLexer(m_editor));
    m_editor->setFont(editorFont());
    m_editor->setIndentationsUseTabs(false);  // YAML indents with spaces only
    m_editor->setTabWidth(2);
    m_editor->setAutoIndent(true);
    m_editor->setAutoCompletionSource(QsciScintilla::AcsNone);
    m_editor->setBraceMatching(QsciScintilla::NoBraceMatch);
    m_editor->setWrapMode(QsciScintilla::WrapNone);
    m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_editor->setCaretForegroundColor(QColor(0xAE, 0xAF, 0xAD));
    m_editor->setCaretLineVisible(true);
    m_editor->setCaretLineBackgroundColor(QColor(0x2A, 0x2D, 0x2E));
    m_editor->setSelectionBackgroundColor(QColor(0x26, 0x4F, 0x78));
    m_editor->setSelectionForegroundColor(DarkTheme::text());
    m_editor->setFrameShape(QFrame::NoFrame);
    // Scroll sideways only as far as the longest line seen, not Scintilla's fixed 2000 pixels.
    m_editor->SendScintilla(QsciScintillaBase::SCI_SETSCROLLWIDTH, 1);
    // Tracking only widens the scroll range and never narrows it, which is why the width has to
    // start at 1.
    m_editor->SendScintilla(QsciScintillaBase::SCI_SETSCROLLWIDTHTRACKING, 1);
    // The gutter: line numbers, then a narrow margin for the mark of a line that does not parse.
    m_editor->setMarginsBackgroundColor(DarkTheme::gutter());
    m_editor->setMarginsForegroundColor(DarkTheme::gutterText());
    m_editor->setMarginsFont(editorFont());
    m_editor->setMarginType(0, QsciScintilla::NumberMargin);
    m_editor->setMarginLineNumbers(0, true);
    // The margin becomes as wide as this string. The linesChanged handler below adjusts it to the
    // real number of lines.
    m_editor->setMarginWidth(0, QStringLiteral("00000"));
    m_editor->setMarginType(1, QsciScintilla::SymbolMargin);
    m_editor->setMarginWidth(1, 14);
    // The mask has one bit for each marker number; margin 1 shows only the marker whose bit is set
    // here.
    m_editor->setMarginMarkerMask(1, 1 << kErrorMarker);
    m_editor->setMarginWidth(2, 0);
    m_editor->markerDefine(QsciScintilla::Circle, kErrorMarker);
    m_editor->setMarkerBackgroundColor(ui::systemRed(), kErrorMarker);
    m_editor->setMarkerForegroundColor(ui::systemRed(), kErrorMarker);
    // Scintilla takes Escape for itself; with no list or tip open it closes the page here too.
    m_editor->installEventFilter(this);
    // m_status does not exist yet at this point. That holds because callers set the text only
    // after this function has returned.
    connect(m_editor, &QsciScintilla::textChanged, this, [this] { onEdited(); });
    connect(m_editor, &QsciScintilla::linesChanged, this, [this] {
        // Leaves room for at least three digits and one more character: 5 lines give a width of
        // four zeros, 12345 lines one of six.
        const int digits = QString::number(m_editor->lines()).size();
        m_editor->setMarginWidth(0, QString(std::max(digits, 3) + 1, QLatin1Char('0')));
    });
    column->addWidget(m_editor, 1);

    m_status = new QLabel(m_editing);
    m_status->setObjectName(QStringLiteral("editorStatus"));
    m_status->setContentsMargins(kSpacing, kSpacing / 2, kSpacing, 0);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_status);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(kSpacing, kSpacing, kSpacing, kSpacing);
    row->setSpacing(kSpacing);
    auto* closeButton = new QPushButton(QStringLiteral("Close"), m_editing);
    closeButton->setObjectName(QStringLiteral("Close"));
    ui::makePlain(closeButton);
    auto* pushButton = new QPushButton(QStringLiteral("Push to keypad"), m_editing);
    pushButton->setObjectName(QStringLiteral("Push to keypad"));
    ui::makeTinted(pushButton);
    auto* docsButton = new QPushButton(QStringLiteral("View docs"), m_editing);
    docsButton->setObjectName(QStringLiteral("View docs"));
    ui::makePlain(docsButton);
    connect(closeButton, &QPushButton::clicked, this, [this] { closePage(); });
    connect(pushButton, &QPushButton::clicked, this, [this] { push(); });
    connect(docsButton, &QPushButton::clicked, this, [this] { viewDocs(); });
    row->addWidget(closeButton);
    row->addWidget(pushButton);
    row->addWidget(docsButton);
    row->addStretch(1);
    column->addLayout(row);

    m_pages->addWidget(m_editing);
}

// Returns UTF-8, the form in which the service and the checker exchange text with this screen.
std::string YamlEditorScreen::currentText() const {
    return m_editor ? m_editor->text().toStdString() : std::string();
}

// Compares texts instead of using the editor's modified flag, so an edit that is typed back counts
// as none. Without an editor it is false, and closing during the first load asks nothing.
bool YamlEditorScreen::hasUnpushedEdits() const {
    return m_editor && currentText() != m_service->yamlText();
}

// A report about the last push no longer fits a changed text and is cleared at once. A YAML
// problem stays in view until the next check replaces or clears it.
void YamlEditorScreen::onEdited() {
    if (m_statusIsPushOutcome)
        setStatus({}, ui::secondaryText(), false);
    m_checker->changed();
}

// Runs on the checker's signal, and directly from push() when the result is already current. It
// first updates the marker and the status, then completes a waiting push.
void YamlEditorScreen::onChecked() {
    if (!m_editor)
        return;
    m_editor->markerDeleteAll(kErrorMarker);
    if (const auto& problem = m_checker->problem()) {
        m_editor->markerAdd(problem->line - 1, kErrorMarker);
        setStatus(fromUtf8(describeYamlProblem(*problem)), ui::systemRed(), true);
    } else if (m_statusIsYamlProblem) {
        // Clears only a message about YAML; the outcome of a push stays in view when a check finds
        // no problem.
        setStatus({}, ui::secondaryText(), false);
    }
    if (m_pushWaitsForCheck) {
        // The flag is reset and the text taken out before anything else happens, so the next check
        // result cannot push a second time.
        m_pushWaitsForCheck = false;
        std::string text = std::exchange(m_pushText, {});
        QStringList doubts;
        // Both doubts can apply at once; they are then joined into a single question with a blank
        // line between them.
        if (m_loadFailed) {
            doubts << QStringLiteral(
                "The stored configuration could not be loaded, so pushing replaces it with "
                "this text.");
        }
        if (const auto& problem = m_checker->problem()) {
            doubts << QStringLiteral("This text is not valid YAML (%1).")
                          .arg(fromUtf8(describeYamlProblem(*problem)));
        }
        if (doubts.isEmpty()) {
            pushText(std::move(text));
            return;
        }
        // The text moves into the callback, so "Push anyway" sends what was in the editor at the
        // press. The lambda is mutable because it moves that text out again.
        ask(QStringLiteral("pushQuestion"),
            doubts.join(QStringLiteral("\n\n")) +
                QStringLiteral("\n\nPush it to the keypad anyway?"),
            QStringLiteral("Push anyway"),
            [this, text = std::move(text)]() mutable { pushText(std::move(text)); });
    }
}

// The two flags record what kind of message is showing, so that onEdited() and onChecked() each
// clear only their own. At most one is true, and both are false for an empty text.
void YamlEditorScreen::setStatus(const QString& text, const QColor& colour, bool isYamlProblem) {
    m_status->setText(text);
    ui::setTextColour(m_status, colour);
    m_statusIsYamlProblem = isYamlProblem && !text.isEmpty();
    m_statusIsPushOutcome = !isYamlProblem && !text.isEmpty();
}

// Does not send directly: it keeps the text and lets onChecked() decide. A text equal to the
// service's own skips the check and the questions.
void YamlEditorScreen::push() {
    if (!m_editor)
        return;
    // The text of the moment of the press; the questions, if any, come once the check of this
    // text is known.
    m_pushText = currentText();
    if (m_pushText == m_service->yamlText()) {
        pushText(std::exchange(m_pushText, {}));  // reports "No changes to push"
        return;
    }
    // Must be set before either branch, because onChecked() completes the push only if it finds
    // the flag set.
    m_pushWaitsForCheck = true;
    if (m_checker->isCurrent())
        onChecked();
    else
        m_checker->checkNow();
}

// Saves the text and reports the outcome in the status line. The text is moved into a parameter of
// the coroutine and so outlives this call.
void YamlEditorScreen::pushText(std::string text) {
    QPointer<YamlEditorScreen> self(this);
    [](QPointer<YamlEditorScreen> self, std::string text) -> Task<> {
        const auto outcome = co_await self->m_service->save(std::move(text));
        // The screen may have been closed during the save; from here on it is used only if it
        // still exists.
        if (!self)
            co_return;
        using Status = KeypadConfigService::SaveStatus;
        switch (outcome.status) {
            case Status::Unchanged:
                self->setStatus(QStringLiteral("No changes to push"), ui::secondaryText(), false);
                break;
            case Status::Pushed:
                self->setStatus(QStringLiteral("Pushed to keypad"), ui::systemGreen(), false);
                break;
            case Status::StoredNoKeypad:
                self->setStatus(QStringLiteral("Stored; no keypad is connected to tell"),
                                ui::systemOrange(), false);
                break;
            case Status::Failed:
                self->setStatus(QStringLiteral("Push failed: ") + fromUtf8(outcome.errorText),
                                ui::systemRed(), false);
                break;
            case Status::Abandoned:
                co_return;
        }
        // After a failed or unchanged save m_loadFailed keeps its value, so the warning about an
        // unloaded configuration comes again with the next changed text.
        if (outcome.status == Status::Pushed || outcome.status == Status::StoredNoKeypad) {
            // What the relay holds is known again.
            self->m_loadFailed = false;
            self->m_loadErrorBox->hide();
        }
    }(self, std::move(text));
}

// The common way out for the "Close" button, the shortcut and the editor's own Escape, so that
// none of them drops unpushed edits without a question.
void YamlEditorScreen::closePage() {
    if (!hasUnpushedEdits()) {
        m_navigator.pop();
        return;
    }
    ask(QStringLiteral("discardQuestion"),
        QStringLiteral("Your edits have not been pushed to the keypad. Discard them?"),
        QStringLiteral("Discard"), [this] { m_navigator.pop(); });
}

// Asks first for the same reason as closePage(): load() replaces the whole text of the editor.
void YamlEditorScreen::reload() {
    if (!hasUnpushedEdits()) {
        load();
        return;
    }
    ask(QStringLiteral("discardQuestion"),
        QStringLiteral("Your edits have not been pushed to the keypad. Discard them and reload?"),
        QStringLiteral("Discard"), [this] { load(); });
}

void YamlEditorScreen::viewDocs() {
    const QUrl url(fromUtf8(m_docsUrl), QUrl::StrictMode);
    // An address such as "docs/index.html" is a valid relative URL, so the missing scheme has to
    // be tested separately.
    if (!url.isValid() || url.scheme().isEmpty()) {
        // Passing false files the message with the push outcomes, so the next edit clears it.
        setStatus(QStringLiteral("The documentation address is not valid: ") + fromUtf8(m_docsUrl),
                  ui::systemRed(), false);
        return;
    }
    UrlOpener::instance().openUrl(url, UrlOpenMode::ExternalApplication);
}

// Returns at once: open() does not wait, and onYes runs later, only if the action button is
// clicked. Callers must therefore leave nothing after the call that depends on the answer.
void YamlEditorScreen::ask(const QString& objectName, const QString& text, const QString& action,
                           std::function<void()> onYes) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Deskhand"), text,
                                QMessageBox::NoButton, this);
    box->setObjectName(objectName);
    // The box is made with new and shown without waiting, so it has to delete itself when it
    // closes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* yes = box->addButton(action, QMessageBox::DestructiveRole);
    yes->setObjectName(action);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("Cancel"));
    // Return then cancels, so a hasty key press neither discards edits nor pushes.
    box->setDefaultButton(cancel);
    // With the screen as context, the connection ends when the screen is destroyed, so the
    // callback's captured pointer is not used after that.
    connect(box, &QMessageBox::buttonClicked, this,
            [yes, onYes = std::move(onYes)](QAbstractButton* clicked) {
                if (clicked == yes)
                    onYes();
            });
    box->open();
}

}  // namespace deskhand
