#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QsciScintilla;

namespace deskhand {

class KeypadConfigService;
class MessengerLink;
class YamlChecker;
namespace ui {
class Navigator;
}

// The page "Edit yaml" opens (route "/edit"): "Loading" until the configuration has been
// fetched, then the note, a YAML code editor over the fetched text, a status line and the row
// "Close", "Push to keypad", "View docs". The page owns its KeypadConfigService; closing the
// page destroys both, and a fetch still running then finishes without building anything.
//
// Beyond pushing and closing, the page guards the stored configuration: a failed fetch is
// shown with "Reload", and pushing from that state asks first; closing with edits not yet
// pushed asks whether to discard them; the text is checked as YAML as it is typed, and pushing
// a text that does not parse asks first. Questions are window-modal message boxes that return
// at once (no nested event loop).
class YamlEditorScreen : public QWidget {
public:
    static constexpr const char* kRoute = "/edit";
    static constexpr const char* kNote =
        "Note: for large configurations, please use a performant editor, and then copy into "
        "here. Sorry for the inconvenience.";
    static constexpr int kErrorMarker = 1;  // the gutter mark of a line that does not parse

    // link: the signed-in user's messenger link (outlives the page); navigator: pops the page;
    // docsUrl: the documentation page of "View docs".
    YamlEditorScreen(MessengerLink& link, ui::Navigator& navigator, std::string docsUrl,
                     QWidget* parent = nullptr);
    ~YamlEditorScreen() override;

    // Tests and the benchmark look inside.
    KeypadConfigService& service() { return *m_service; }
    QsciScintilla* editor() const { return m_editor; }  // none until the fetch completed
    YamlChecker& checker() { return *m_checker; }
    bool isLoading() const;
    bool loadFailed() const { return m_loadFailed; }

    // Builds the editor page over text at once (no fetch); for the benchmark.
    void showText(const std::string& text);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void load();
    void buildEditor();
    void push();
    void pushText(std::string text);
    void closePage();
    void reload();
    void viewDocs();
    void onChecked();
    void onEdited();
    void setStatus(const QString& text, const QColor& colour, bool isYamlProblem);
    bool hasUnpushedEdits() const;
    // Asks a question with an action button and "Cancel"; runs onYes when the action is chosen.
    void ask(const QString& objectName, const QString& text, const QString& action,
             std::function<void()> onYes);
    std::string currentText() const;

    std::unique_ptr<KeypadConfigService> m_service;
    ui::Navigator& m_navigator;
    std::string m_docsUrl;
    YamlChecker* m_checker;

    QStackedWidget* m_pages;
    QLabel* m_loading;
    QWidget* m_editing = nullptr;
    QWidget* m_loadErrorBox = nullptr;
    QLabel* m_loadErrorText = nullptr;
    QsciScintilla* m_editor = nullptr;
    QLabel* m_status = nullptr;
    bool m_statusIsYamlProblem = false;
    bool m_statusIsPushOutcome = false;
    bool m_loadFailed = false;
    bool m_loadStarted = false;
    bool m_pushWaitsForCheck = false;
    std::string m_pushText;  // the text of the press waiting for the check
};

}  // namespace deskhand
