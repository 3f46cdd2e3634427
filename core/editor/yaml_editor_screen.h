#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "core/screens/editor_module.h"

class QLabel;
class QHBoxLayout;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QsciScintilla;

namespace deskhand {

class KeypadConfigService;
class MessengerLink;
class YamlChecker;
class YamlEditorModel;
namespace ui {
class Navigator;
}

// The page "Edit yaml" opens (route "/edit"): "Loading" until the configuration has been
// fetched, then the note, a YAML code editor over the fetched text, the status lines and the
// row "Close", "Push to keypad", "View docs". The page shows a YamlEditorModel and turns what
// the user does into its requests; the model's questions are shown as window-modal message
// boxes that return at once (no nested event loop).
//
// Keys: Ctrl+S (Cmd+S on macOS) pushes; Tab indents in the editor, Ctrl+Tab and Ctrl+Shift+Tab
// lead out of it to the next or previous button; Escape closes the page as "Close" does.
// Before the window closes it sends the page a close event; the page ignores it while there
// are unpushed edits, asks, and closes the window itself once they are discarded.
//
// The page is part of the editor library (see EditorModule), which the program loads when the
// editor first opens; tests link it in.
class YamlEditorScreen : public QWidget {
public:
    static constexpr const char* kRoute = EditorModule::kRoute;
    static constexpr const char* kNote =
        "Note: for large configurations, please use a performant editor, and then copy into "
        "here. Sorry for the inconvenience.";
    static constexpr int kErrorMarker = 1;  // the gutter mark of a line that does not parse

    // model: the opening this page shows (shared with whoever lets a push outlive the page);
    // navigator: pops the page; docsUrl: the documentation page of "View docs".
    YamlEditorScreen(std::shared_ptr<YamlEditorModel> model, ui::Navigator& navigator,
                     std::string docsUrl, QWidget* parent = nullptr);
    // A page with a model of its own (checked with checkYaml), keeping no drafts.
    YamlEditorScreen(MessengerLink& link, ui::Navigator& navigator, std::string docsUrl,
                     QWidget* parent = nullptr);
    ~YamlEditorScreen() override;

    // Tests and the benchmark look inside.
    YamlEditorModel& model() { return *m_model; }
    KeypadConfigService& service();
    QsciScintilla* editor() const { return m_editor; }  // none until the fetch completed
    YamlChecker& checker();
    bool isLoading() const;
    bool loadFailed() const;

    // Builds the editor page over text at once (no fetch); for the benchmark.
    void showText(const std::string& text);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildEditor();
    QWidget* buildLoadErrorBox();
    QWidget* buildNote();
    QsciScintilla* buildCodeEditor();
    QWidget* buildStatusArea();
    QHBoxLayout* buildButtonRow();
    void addShortcuts();

    // Shows the model.
    void refresh();
    void showProblem();
    void showPushReport();
    void showQuestion();
    void showReplacedText();
    void closePage();
    void viewDocs();
    std::string currentText() const;

    std::shared_ptr<YamlEditorModel> m_model;
    ui::Navigator& m_navigator;
    std::string m_docsUrl;

    QStackedWidget* m_pages;
    QLabel* m_loading;
    QWidget* m_editing = nullptr;
    QWidget* m_loadErrorBox = nullptr;
    QLabel* m_loadErrorText = nullptr;
    QsciScintilla* m_editor = nullptr;
    QLabel* m_problem = nullptr;     // the text's first YAML problem, while it does not parse
    QLabel* m_status = nullptr;      // the last push's outcome, and other notes
    QLabel* m_detailText = nullptr;  // the full text of a failure, under "Details"
    QToolButton* m_details = nullptr;
    QString m_note;  // a note of the page itself (the docs address), shown in m_status
    QPointer<QMessageBox> m_box;
    int m_boxQuestion = 0;
    bool m_loadStarted = false;
    bool m_closed = false;
};

}  // namespace deskhand
