/*
 * Shows a YamlEditorModel as a page: first a loading label, then a Scintilla editor with an error
 * box, status lines and buttons. User actions go to the model as requests and its signals come
 * back: changed redraws the page through refresh(), textReplaced fills the editor, and the other
 * two close the page or its window. The text lives in the editor, where the model reads it through
 * currentText(). The editing widgets are made on first need, so code that touches them has to run
 * after buildEditor(). When the page goes, it cuts the signals first and then detaches from the
 * model.
 */
#include "core/editor/yaml_editor_screen.h"

#include <Qsci/qscilexeryaml.h>
#include <Qsci/qsciscintilla.h>

#include <QCloseEvent>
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
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "core/config/keypad_config_service.h"
#include "core/config/yaml_check.h"
#include "core/config/yaml_editor_model.h"
#include "core/editor/yaml_parse.h"
#include "core/messenger/messenger_link.h"
#include "core/platform/url_opener.h"
#include "core/ui/navigator.h"
#include "core/ui/style.h"

namespace deskhand {

namespace {

constexpr int kSpacing = 8;

// The editor's dark highlighting theme.
struct DarkTheme {
    static QColor paper() { return QColor(ui::style::editor::background); }
    static QColor text() { return QColor(ui::style::editor::text); }
    static QColor gutter() { return QColor(ui::style::editor::gutter); }
    static QColor gutterText() { return QColor(ui::style::editor::gutterText); }
};

QFont editorFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(11);
    return font;
}

// The lexer needs parent as its owner, because QsciScintilla does not take ownership of a lexer
// given to setLexer().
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
        {QsciLexerYAML::Comment, QColor(ui::style::editor::comment)},
        {QsciLexerYAML::Identifier, QColor(ui::style::editor::identifier)},
        {QsciLexerYAML::Keyword, QColor(ui::style::editor::keyword)},
        {QsciLexerYAML::Number, QColor(ui::style::editor::number)},
        {QsciLexerYAML::Reference, QColor(ui::style::editor::reference)},
        {QsciLexerYAML::DocumentDelimiter, QColor(ui::style::editor::reference)},
        {QsciLexerYAML::TextBlockMarker, QColor(ui::style::editor::blockMarker)},
        {QsciLexerYAML::SyntaxErrorMarker, QColor(ui::style::editor::errorMarkerText)},
        {QsciLexerYAML::Operator, QColor(ui::style::editor::operatorText)},
    };
    for (const auto& s : styles) {
        lexer->setColor(s.colour, s.style);
        lexer->setPaper(DarkTheme::paper(), s.style);
        lexer->setFont(font, s.style);
    }
    // Has to follow the loop, which gives this style the common dark paper as well; in the other
    // order the error background would be lost.
    lexer->setPaper(QColor(ui::style::editor::errorMarkerBackground),
                    QsciLexerYAML::SyntaxErrorMarker);
    return lexer;
}

// Passes the length, so a zero byte inside s does not end the conversion early. Bytes that are not
// valid UTF-8 become replacement characters, so such a text does not convert back to the same
// bytes.
QString fromUtf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

YamlEditorScreen::YamlEditorScreen(std::shared_ptr<YamlEditorModel> model, ui::Navigator& navigator,
                                   std::string docsUrl, QWidget* parent)
    : QWidget(parent),
      m_model(std::move(model)),
      m_navigator(navigator),
      m_docsUrl(std::move(docsUrl)),
      m_pages(new QStackedWidget(this)),
      m_loading(new QLabel(QStringLiteral("Loading"), this)) {
    setObjectName(QStringLiteral("YamlEditorScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pages);
    m_loading->setObjectName(QStringLiteral("editorLoading"));
    m_loading->setAlignment(Qt::AlignCenter);
    m_pages->addWidget(m_loading);

    // The model can ask for the text from here on, before an editor exists, which is why
    // currentText() copes with a null m_editor. The connections below name this page as their
    // context, so they end with it and m_model->disconnect(this) can cut them all at once.
    m_model->attachView([this] { return currentText(); });
    connect(m_model.get(), &YamlEditorModel::changed, this, [this] { refresh(); });
    connect(m_model.get(), &YamlEditorModel::textReplaced, this, [this] { showReplacedText(); });
    connect(m_model.get(), &YamlEditorModel::closeRequested, this, [this] { closePage(); });
    connect(m_model.get(), &YamlEditorModel::quitConfirmed, this, [this] {
        // Once the question's own click has been handled.
        QPointer<QWidget> w = window();
        // Two guards cover the wait for the event loop: with the page as context the timer does
        // not fire once the page is gone, and the QPointer turns null if the window goes first.
        QTimer::singleShot(0, this, [w] {
            if (w)
                w->close();
        });
    });
    addShortcuts();
}

// Makes a model of its own with no account and no draft store, so unpushed text is not kept as a
// draft on this path.
YamlEditorScreen::YamlEditorScreen(MessengerLink& link, ui::Navigator& navigator,
                                   std::string docsUrl, QWidget* parent)
    : YamlEditorScreen(std::make_shared<YamlEditorModel>(link, &checkYaml), navigator,
                       std::move(docsUrl), parent) {}

YamlEditorScreen::~YamlEditorScreen() {
    // The signals are cut first, so nothing emitted during detachView() reaches a page that is
    // being destroyed. The editor still exists here, because child widgets are deleted later, in
    // QWidget's destructor, and so the model can read the last text. After closePage() this is a
    // second detachView(), which the model has to accept.
    m_model->disconnect(this);
    m_model->detachView();
}

KeypadConfigService& YamlEditorScreen::service() {
    return m_model->service();
}

YamlChecker& YamlEditorScreen::checker() {
    return m_model->checker();
}

bool YamlEditorScreen::isLoading() const {
    return m_model->load() == YamlEditorModel::Load::Loading;
}

bool YamlEditorScreen::loadFailed() const {
    return m_model->load() == YamlEditorModel::Load::Failed;
}

void YamlEditorScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again, but the load may start only once, or
    // a later one would fetch over the user's text.
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    // After the first frame, which shows "Loading" (unless a text was shown meanwhile).
    QTimer::singleShot(0, this, [this] {
        // The editor already exists if showText() ran between the show event and this call; a
        // fetch would then compete with the text just shown.
        if (!m_editing)
            m_model->start();
    });
}

void YamlEditorScreen::closeEvent(QCloseEvent* event) {
    // The window asks before it closes: unpushed edits keep it open until they are discarded.
    if (m_model->requestQuit())
        event->accept();
    else
        event->ignore();
}

// Returning true keeps a key from Scintilla; keys not handled here go on to it. The filter serves
// the focused editor, while the shortcuts from addShortcuts() send the same close and push
// requests when the focus is elsewhere in the page.
bool YamlEditorScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_editor || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag only tells where a key sits, so it is dropped before the exact comparison
    // with NoModifier. Escape together with Shift or Ctrl is not taken as a close request.
    const auto mods = key->modifiers() & ~Qt::KeypadModifier;
    // Scintilla takes Escape for itself; with no list or tip open it closes the page here too.
    if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier && !m_editor->isListActive() &&
        !m_editor->isCallTipActive()) {
        m_model->requestClose();
        return true;
    }
    // Tab indents; with Ctrl (Control or Command) it leads out of the editor.
    const bool control = mods & (Qt::ControlModifier | Qt::MetaModifier);
    if (control && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)) {
        // Shift+Tab can arrive as Key_Backtab or as Key_Tab with the Shift flag, so both count as
        // backwards. Ctrl+Tab gives back = false and moves to the next widget; Ctrl+Shift+Tab
        // gives true and moves to the previous one.
        const bool back = key->key() == Qt::Key_Backtab || (mods & Qt::ShiftModifier);
        focusNextPrevChild(!back);
        return true;
    }
    if (key->matches(QKeySequence::Save)) {
        m_model->requestPush();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void YamlEditorScreen::addShortcuts() {
    // Escape closes the page as "Close" does, also while it is still loading.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Limits the key to a focus inside this page, so it does not act for other widgets of the same
    // window.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { m_model->requestClose(); });
    auto* save = new QShortcut(QKeySequence::Save, this);
    save->setContext(Qt::WidgetWithChildrenShortcut);
    connect(save, &QShortcut::activated, this, [this] { m_model->requestPush(); });
}

void YamlEditorScreen::showText(const std::string& text) {
    // Keeps a later showEvent() from starting a fetch over this text. If the page was shown
    // already and its timer is waiting, the m_editing check there does the same job.
    m_loadStarted = true;
    m_model->showText(text);
}

// Does its work once. Both refresh() and showReplacedText() call it, so either signal may come
// first. m_editing is set before the build functions run because they use it as the parent of
// their widgets. Only the code editor has a stretch factor, so it takes the spare height and gives
// it up when the error box or the status lines appear.
void YamlEditorScreen::buildEditor() {
    if (m_editing)
        return;
    m_editing = new QWidget(m_pages);
    auto* column = new QVBoxLayout(m_editing);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildLoadErrorBox());
    column->addWidget(buildNote());
    column->addWidget(buildCodeEditor(), 1);
    column->addWidget(buildStatusArea());
    column->addLayout(buildButtonRow());
    m_pages->addWidget(m_editing);
}

// Starts hidden; refresh() fills in the error and shows the box for as long as the load counts as
// failed.
QWidget* YamlEditorScreen::buildLoadErrorBox() {
    m_loadErrorBox = new QFrame(m_editing);
    m_loadErrorBox->setObjectName(QStringLiteral("editorLoadError"));
    m_loadErrorBox->setAutoFillBackground(true);
    QPalette palette = m_loadErrorBox->palette();
    palette.setColor(QPalette::Window, ui::lightRed());
    m_loadErrorBox->setPalette(palette);
    auto* row = new QHBoxLayout(m_loadErrorBox);
    row->setContentsMargins(kSpacing, kSpacing, kSpacing, kSpacing);
    m_loadErrorText = new QLabel(m_loadErrorBox);
    m_loadErrorText->setObjectName(QStringLiteral("editorLoadErrorText"));
    m_loadErrorText->setWordWrap(true);
    ui::setTextColour(m_loadErrorText, ui::errorText());
    auto* reload = new QPushButton(QStringLiteral("Reload"), m_loadErrorBox);
    reload->setObjectName(QStringLiteral("Reload"));
    reload->setAccessibleName(QStringLiteral("Reload"));
    ui::makeTinted(reload);
    connect(reload, &QPushButton::clicked, this, [this] { m_model->requestReload(); });
    row->addWidget(m_loadErrorText, 1);
    row->addWidget(reload, 0, Qt::AlignVCenter);
    m_loadErrorBox->hide();
    return m_loadErrorBox;
}

QWidget* YamlEditorScreen::buildNote() {
    auto* note = new QLabel(QString::fromUtf8(kNote), m_editing);
    note->setObjectName(QStringLiteral("editorNote"));
    note->setWordWrap(true);
    note->setContentsMargins(kSpacing, kSpacing, kSpacing, kSpacing);
    return note;
}

QsciScintilla* YamlEditorScreen::buildCodeEditor() {
    m_editor = new QsciScintilla(m_editing);
    m_editor->setObjectName(QStringLiteral("yamlEditor"));
    m_editor->setAccessibleName(QStringLiteral("YAML configuration"));
    // Has to be set before any text comes in, so that characters outside Latin-1 survive the way
    // into the editor and back out through currentText().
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
    m_editor->setCaretForegroundColor(QColor(ui::style::editor::caret));
    m_editor->setCaretLineVisible(true);
    m_editor->setCaretLineBackgroundColor(QColor(ui::style::editor::caretLine));
    m_editor->setSelectionBackgroundColor(QColor(ui::style::editor::selection));
    m_editor->setSelectionForegroundColor(DarkTheme::text());
    m_editor->setFrameShape(QFrame::NoFrame);
    // Scroll sideways only as far as the longest line seen, not Scintilla's fixed 2000 pixels.
    m_editor->SendScintilla(QsciScintillaBase::SCI_SETSCROLLWIDTH, 1);
    // Tracking only widens the scroll range and never narrows it, which is why the width starts at
    // 1.
    m_editor->SendScintilla(QsciScintillaBase::SCI_SETSCROLLWIDTHTRACKING, 1);
    // The gutter: line numbers, then a narrow margin for the mark of a line that does not parse.
    m_editor->setMarginsBackgroundColor(DarkTheme::gutter());
    m_editor->setMarginsForegroundColor(DarkTheme::gutterText());
    m_editor->setMarginsFont(editorFont());
    m_editor->setMarginType(0, QsciScintilla::NumberMargin);
    m_editor->setMarginLineNumbers(0, true);
    // Room for five digits until the first linesChanged sets the width from the real line count.
    m_editor->setMarginWidth(0, QStringLiteral("00000"));
    m_editor->setMarginType(1, QsciScintilla::SymbolMargin);
    m_editor->setMarginWidth(1, 14);
    // A mask with one bit per marker number: this margin draws kErrorMarker and no other marker.
    m_editor->setMarginMarkerMask(1, 1 << kErrorMarker);
    m_editor->setMarginWidth(2, 0);
    m_editor->markerDefine(QsciScintilla::Circle, kErrorMarker);
    m_editor->setMarkerBackgroundColor(ui::errorText(), kErrorMarker);
    m_editor->setMarkerForegroundColor(ui::errorText(), kErrorMarker);
    // Escape, Ctrl+Tab and the push key, before Scintilla sees them.
    m_editor->installEventFilter(this);
    connect(m_editor, &QsciScintilla::textChanged, this, [this] { m_model->edited(); });
    connect(m_editor, &QsciScintilla::linesChanged, this, [this] {
        // The width follows the digits of the line count, with a minimum of three and one more as
        // padding, so it does not jump in short files. With 42 lines, max(2, 3) + 1 gives the
        // width of four zeros; with 12345 lines, max(5, 3) + 1 gives six.
        const int digits = QString::number(m_editor->lines()).size();
        m_editor->setMarginWidth(0, QString(std::max(digits, 3) + 1, QLatin1Char('0')));
    });
    return m_editor;
}

QWidget* YamlEditorScreen::buildStatusArea() {
    // Above the buttons, which stay where they are: the area grows into the editor's height.
    auto* area = new QWidget(m_editing);
    area->setObjectName(QStringLiteral("editorStatusArea"));
    auto* lines = new QVBoxLayout(area);
    lines->setContentsMargins(kSpacing, kSpacing / 2, kSpacing, 0);
    lines->setSpacing(2);
    const auto makeLine = [area](const char* name) {
        auto* line = new QLabel(area);
        line->setObjectName(QString::fromLatin1(name));
        line->setWordWrap(true);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The label asks for no width of its own, so a long error message wraps into the page's
        // width instead of forcing the page wider.
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        return line;
    };
    m_problem = makeLine("editorProblem");
    ui::setTextColour(m_problem, ui::errorText());
    m_status = makeLine("editorStatus");
    m_detailText = makeLine("editorStatusDetails");
    ui::setTextColour(m_detailText, ui::secondaryText());
    m_problem->hide();
    m_detailText->hide();
    lines->addWidget(m_problem);
    lines->addWidget(m_status);
    lines->addWidget(m_detailText);
    return area;
}

QHBoxLayout* YamlEditorScreen::buildButtonRow() {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(kSpacing, kSpacing, kSpacing, kSpacing);
    row->setSpacing(kSpacing);
    const auto makeButton = [this](const QString& label, bool tinted) {
        auto* button = new QPushButton(label, m_editing);
        button->setObjectName(label);
        button->setAccessibleName(label);
        button->setFocusPolicy(Qt::StrongFocus);
        if (tinted)
            ui::makeTinted(button);
        else
            ui::makePlain(button);
        return button;
    };
    auto* closeButton = makeButton(QStringLiteral("Close"), false);
    auto* pushButton = makeButton(QStringLiteral("Push to keypad"), true);
    auto* docsButton = makeButton(QStringLiteral("View docs"), false);
    connect(closeButton, &QPushButton::clicked, this, [this] { m_model->requestClose(); });
    connect(pushButton, &QPushButton::clicked, this, [this] { m_model->requestPush(); });
    connect(docsButton, &QPushButton::clicked, this, [this] { viewDocs(); });

    // The disclosure of a failure's full text, at the row's end so nothing else moves when it
    // comes and goes.
    m_details = new QToolButton(m_editing);
    m_details->setObjectName(QStringLiteral("Details"));
    m_details->setText(QStringLiteral("Details"));
    m_details->setAccessibleName(QStringLiteral("Details"));
    m_details->setCheckable(true);
    m_details->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_details->setArrowType(Qt::RightArrow);
    m_details->setAutoRaise(true);
    m_details->setFocusPolicy(Qt::StrongFocus);
    QSizePolicy keep = m_details->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_details->setSizePolicy(keep);
    m_details->hide();
    // Runs for the user's clicks and for the setChecked(false) in showPushReport() alike, so the
    // arrow follows the checked state in both cases.
    connect(m_details, &QToolButton::toggled, this, [this](bool open) {
        m_details->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_detailText->setVisible(open && !m_detailText->text().isEmpty());
    });

    row->addWidget(closeButton);
    row->addWidget(pushButton);
    row->addWidget(docsButton);
    row->addStretch(1);
    row->addWidget(m_details);
    return row;
}

std::string YamlEditorScreen::currentText() const {
    // Empty until buildEditor() has run. toStdString() gives UTF-8, the counterpart of fromUtf8()
    // on the way in.
    return m_editor ? m_editor->text().toStdString() : std::string();
}

void YamlEditorScreen::showReplacedText() {
    buildEditor();
    // setText() also clears the undo history, so Undo cannot bring back the text that was
    // replaced. It raises textChanged as typing does, so the model's edited() runs during this
    // call although the user changed nothing.
    m_editor->setText(fromUtf8(m_model->replacedText()));
    m_pages->setCurrentWidget(m_editing);
    m_editor->setFocus();
}

void YamlEditorScreen::refresh() {
    // Returns before any editing widget is touched, since none exists during the first load. An
    // editor built earlier stays in the stack behind the label and keeps its text. Questions have
    // to appear in this state too, so showQuestion() is called on both paths.
    if (isLoading()) {
        m_pages->setCurrentWidget(m_loading);
        showQuestion();
        return;
    }
    buildEditor();
    m_pages->setCurrentWidget(m_editing);
    if (loadFailed()) {
        m_loadErrorText->setText(QStringLiteral("Couldn't load the configuration: ") +
                                 fromUtf8(m_model->loadError()));
    }
    m_loadErrorBox->setVisible(loadFailed());
    showProblem();
    showPushReport();
    showQuestion();
}

void YamlEditorScreen::showProblem() {
    m_editor->markerDeleteAll(kErrorMarker);
    const auto& problem = m_model->problem();
    if (problem)
        m_editor->markerAdd(problem->line - 1, kErrorMarker);
    // Stays until the text parses, whatever a push says meanwhile.
    m_problem->setText(problem ? fromUtf8(describeYamlProblem(*problem)) : QString());
    m_problem->setVisible(problem.has_value());
}

void YamlEditorScreen::showPushReport() {
    using Status = KeypadConfigService::SaveStatus;
    const auto& report = m_model->pushReport();
    // The lowest of three sources: a report replaces it, and without a report a running push does.
    // The page's own note, set by viewDocs(), therefore shows only when there is neither, and
    // keeps the error colour set below.
    QString text = m_note;
    QColor colour = ui::errorText();
    QString detail;
    if (report) {
        text = report->summary;
        detail = report->detail;
        // There is no default case, so a compiler can warn here when a status is added without a
        // colour.
        switch (report->status) {
            case Status::Pushed:
                colour = ui::successText();
                break;
            case Status::StoredNoKeypad:
            case Status::Abandoned:
                colour = ui::warningText();
                break;
            case Status::Unchanged:
                colour = ui::secondaryText();
                break;
            case Status::Failed:
                colour = ui::errorText();
                break;
        }
    } else if (m_model->isPushing()) {
        text = QStringLiteral("Pushing to keypad…");
        colour = ui::secondaryText();
    }
    m_status->setText(text);
    m_status->setVisible(!text.isEmpty());
    ui::setTextColour(m_status, colour);
    m_status->setToolTip(detail);
    // Has to be set before the button's state changes below, because setChecked(false) can run the
    // toggled handler, which reads this text.
    m_detailText->setText(detail);
    m_details->setVisible(!detail.isEmpty());
    // Folds the details when there are none, so that the next failure starts with its full text
    // closed.
    if (detail.isEmpty())
        m_details->setChecked(false);
    // Needed besides the toggled handler, which does not run when the checked state stays the
    // same: if one failure follows another while the details are open, they stay open with the new
    // text.
    m_detailText->setVisible(m_details->isChecked() && !detail.isEmpty());
}

void YamlEditorScreen::showQuestion() {
    using Question = YamlEditorModel::Question;
    const Question question = m_model->question();
    // refresh() comes here on every change of the model, so a box that already shows this question
    // is left alone; otherwise it would be reopened under the user's hands.
    if (m_box && m_boxQuestion == static_cast<int>(question))
        return;
    if (m_box) {
        // Disconnected before closing, so that a box taken down because the question changed
        // cannot send an answer to the new question.
        m_box->disconnect(this);
        m_box->close();
        m_box = nullptr;
    }
    m_boxQuestion = static_cast<int>(question);
    if (question == Question::None)
        return;
    // The three discard questions share one object name; only the restore and push questions have
    // their own.
    const char* name = question == Question::RestoreDraft ? "restoreQuestion"
                       : question == Question::PushAnyway ? "pushQuestion"
                                                          : "discardQuestion";
    auto* box = new QMessageBox(
        question == Question::RestoreDraft ? QMessageBox::Question : QMessageBox::Warning,
        QStringLiteral("Deskhand"), m_model->questionText(), QMessageBox::NoButton, this);
    box->setObjectName(QString::fromLatin1(name));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    const bool restore = question == Question::RestoreDraft;
    QPushButton* yes = box->addButton(
        m_model->yesLabel(), restore ? QMessageBox::AcceptRole : QMessageBox::DestructiveRole);
    yes->setObjectName(m_model->yesLabel());
    // Escape answers "Cancel"; a draft is only ever discarded by its button.
    QPushButton* no = box->addButton(
        m_model->noLabel(), restore ? QMessageBox::DestructiveRole : QMessageBox::RejectRole);
    no->setObjectName(m_model->noLabel());
    // Enter takes the choice that loses nothing: it restores a draft, but cancels a discard or a
    // push that needs confirming.
    box->setDefaultButton(restore ? yes : no);
    if (restore) {
        box->setInformativeText(
            QStringLiteral("They were not pushed to the keypad when the editor last closed."));
    }
    connect(box, &QMessageBox::buttonClicked, this, [this, yes](QAbstractButton* clicked) {
        // Cleared before answer(), which may change the question at once. showQuestion() then
        // opens a new box instead of closing the one whose click is still being handled. The old
        // box closes by itself and is deleted through WA_DeleteOnClose.
        m_box = nullptr;
        m_model->answer(clicked == yes);
    });
    m_box = box;
    // open() returns at once and does not wait as exec() would, so the answer comes later through
    // buttonClicked.
    box->open();
}

void YamlEditorScreen::closePage() {
    // Detaching and popping must happen once, even if the page is asked to close again before it
    // is deleted.
    if (m_closed)
        return;
    m_closed = true;
    // The model goes on without the page (a push on its way finishes); the page itself goes
    // later, from the event loop.
    m_model->disconnect(this);
    // Has to come while the editor still exists, because the model takes the last text from it.
    m_model->detachView();
    // pop() names no page, so the check keeps it from being called while another page is on top.
    if (m_navigator.topPage() == this)
        m_navigator.pop();
}

void YamlEditorScreen::viewDocs() {
    const QUrl url(fromUtf8(m_docsUrl), QUrl::StrictMode);
    // An address such as "help/start" is a valid relative URL, so validity alone is not enough:
    // without a scheme nothing tells which application should open it.
    if (!url.isValid() || url.scheme().isEmpty()) {
        m_note = QStringLiteral("The documentation address is not valid: ") + fromUtf8(m_docsUrl);
        showPushReport();
        return;
    }
    UrlOpener::instance().openUrl(url, UrlOpenMode::ExternalApplication);
}

}  // namespace deskhand
