// What opening and checking a large keypad configuration costs in the YAML editor page, beside
// the bare costs of QScintilla's setText and of a yaml-cpp parse of the same text, and whether
// typing stays responsive while the large text is being checked. Prints its figures; asserts
// nothing.
#include <Qsci/qsciscintilla.h>
#include <yaml-cpp/yaml.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QStackedWidget>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/config/yaml_check.h"
#include "core/editor/yaml_editor_screen.h"
#include "core/editor/yaml_parse.h"
#include "core/messenger/messenger_link.h"
#include "core/ui/navigator.h"
#include "core/ui/style.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace deskhand;

// A link with no keypad: the page needs one, the benchmark never pushes.
class IdleLink final : public MessengerLink {
public:
    bool isConnected() const override { return false; }
    std::optional<std::string> keypadHostname() const override { return std::nullopt; }
    void send(const std::string&, std::optional<std::string>, std::optional<std::string>) override {
    }
    Broadcast<veltra::messenger::Message>& messages() override { return m_messages; }

private:
    Broadcast<veltra::messenger::Message> m_messages;
};

// About 1 MB in 20,000 lines: pages of buttons, as a large keypad configuration looks.
std::string largeConfiguration() {
    std::string s = "# A large keypad configuration\npages:\n";
    int line = 2;
    for (int page = 0; line < 20000; ++page) {
        s += "  - name: \"Page " + std::to_string(page) + "\"\n    buttons:\n";
        line += 2;
        for (int b = 0; b < 50 && line < 20000; ++b) {
            s += "      - label: \"Button " + std::to_string(b) + " of page " +
                 std::to_string(page) + " here\"   # a note\n";
            s += "        key: cmd+shift+" + std::string(1, static_cast<char>('a' + b % 26)) +
                 "        # key and modifiers\n";
            line += 2;
        }
    }
    return s;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Runs fn `reps` times and returns the median duration in milliseconds.
double median(int reps, const std::function<Clock::duration()>& fn) {
    std::vector<double> t;
    for (int i = 0; i < reps; ++i)
        t.push_back(ms(fn()));
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void pump() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

bool waitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return done();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ui::applyApplicationLook(app);
    constexpr int kReps = 5;

    const std::string text = largeConfiguration();
    const QString qtext = QString::fromStdString(text);
    const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    std::printf("document: %zu bytes, %d lines\n\n", text.size(), lines);

    // Bare QScintilla: setText on a plain editor with no lexer, shown at the page's size.
    const double rawSetText = median(kReps, [&] {
        QsciScintilla plain;
        plain.resize(480, 500);
        plain.show();
        pump();
        const auto start = Clock::now();
        plain.setText(qtext);
        return Clock::now() - start;
    });

    // Bare yaml-cpp: building the node tree of the text.
    const double rawParse = median(kReps, [&] {
        const auto start = Clock::now();
        const auto docs = YAML::LoadAll(text);
        const auto end = Clock::now();
        if (docs.empty())
            std::printf("unexpected: no document\n");
        return end - start;
    });

    // Our check: the same parse, events only.
    const double check = median(kReps, [&] {
        const auto start = Clock::now();
        const auto problem = checkYaml(text);
        const auto end = Clock::now();
        if (problem)
            std::printf("unexpected: %s\n", describeYamlProblem(*problem).c_str());
        return end - start;
    });

    // The editor page: from the text to an editor that takes keys, drawn with highlighting
    // (the first frame styles what it shows), then the whole document styled.
    IdleLink link;
    double open = 0;
    double openAll = 0;
    {
        std::vector<double> first, whole;
        for (int i = 0; i < kReps; ++i) {
            QStackedWidget window;
            ui::Navigator navigator(window);
            auto* root = new QWidget();
            navigator.setRoot(root);
            window.resize(480, 640);
            window.show();
            pump();
            auto* page = new YamlEditorScreen(link, navigator, "https://example.com/docs");
            navigator.push(QStringLiteral("/edit"), page);
            const auto start = Clock::now();
            page->showText(text);
            page->editor()->repaint();  // the first frame of the editor, highlighted
            const auto drawn = Clock::now();
            page->editor()->SendScintilla(QsciScintillaBase::SCI_COLOURISE, 0, -1);
            const auto styled = Clock::now();
            first.push_back(ms(drawn - start));
            whole.push_back(ms(styled - start));
        }
        std::sort(first.begin(), first.end());
        std::sort(whole.begin(), whole.end());
        open = first[first.size() / 2];
        openAll = whole[whole.size() / 2];
    }

    // Validation as the page runs it (a worker thread, the result back on the UI thread), and
    // typing meanwhile: every key handled and drawn, while a check of the large text runs.
    double validate = 0;
    double worstKey = 0;
    double medianKey = 0;
    double idleWorstKey = 0;
    double idleMedianKey = 0;
    double idleMedianHandle = 0;
    double p99Key = 0;
    int keysDuringCheck = 0;
    int checksDuringTyping = 0;
    {
        QStackedWidget window;
        ui::Navigator navigator(window);
        navigator.setRoot(new QWidget());
        window.resize(480, 640);
        window.show();
        auto* page = new YamlEditorScreen(link, navigator, "https://example.com/docs");
        navigator.push(QStringLiteral("/edit"), page);
        page->showText(text);
        pump();
        auto& checker = page->checker();
        validate = median(kReps, [&] {
            page->editor()->insertAt(QStringLiteral(" "), lines - 1, 0);  // a change to check
            checker.changed();
            const auto start = Clock::now();
            checker.checkNow();
            waitFor([&] { return checker.isCurrent(); });
            return Clock::now() - start;
        });

        QsciScintilla* editor = page->editor();
        editor->setFocus();
        editor->setCursorPosition(lines / 2, 10);
        // The same keys with no check running, for comparison.
        {
            std::vector<double> idle, idleHandle;
            for (int i = 0; i < 200; ++i) {
                const auto start = Clock::now();
                QTest::keyClick(editor, static_cast<char>('a' + i % 26));
                const auto handled = Clock::now();
                editor->repaint();
                idle.push_back(ms(Clock::now() - start));
                idleHandle.push_back(ms(handled - start));
                QCoreApplication::processEvents();
            }
            std::sort(idle.begin(), idle.end());
            idleWorstKey = idle.back();
            idleMedianKey = idle[idle.size() / 2];
            std::sort(idleHandle.begin(), idleHandle.end());
            idleMedianHandle = idleHandle[idleHandle.size() / 2];
        }
        std::vector<double> keys;
        const auto until = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < until) {
            if (!checker.isChecking()) {
                checker.checkNow();  // keep a check of the large text running
                ++checksDuringTyping;
            }
            const bool checking = checker.isChecking();
            const auto start = Clock::now();
            QTest::keyClick(editor, static_cast<char>('a' + keys.size() % 26));
            editor->repaint();
            const double t = ms(Clock::now() - start);
            if (checking) {
                keys.push_back(t);
                ++keysDuringCheck;
            }
            QCoreApplication::processEvents();
        }
        std::sort(keys.begin(), keys.end());
        if (!keys.empty()) {
            worstKey = keys.back();
            medianKey = keys[keys.size() / 2];
            p99Key = keys[std::min(keys.size() - 1, keys.size() * 99 / 100)];
        }
        waitFor([&] { return !checker.isChecking(); });
    }

    std::printf("%-46s %10s\n", "measure (median of 5)", "ms");
    std::printf("%-46s %10.2f\n", "raw: QsciScintilla::setText, no lexer", rawSetText);
    std::printf("%-46s %10.2f\n", "raw: yaml-cpp YAML::LoadAll (node tree)", rawParse);
    std::printf("%-46s %10.2f\n", "page: text to editable, first frame drawn", open);
    std::printf("%-46s %10.2f\n", "page: ... and the whole document styled", openAll);
    std::printf("%-46s %10.2f\n", "check: checkYaml (events only), UI thread", check);
    std::printf("%-46s %10.2f\n", "check: as the page runs it (worker + result)", validate);
    std::printf("\n%-46s %10s\n", "ratio", "x");
    std::printf("%-46s %10.2f\n", "editable / raw setText", open / rawSetText);
    std::printf("%-46s %10.2f\n", "whole document styled / raw setText", openAll / rawSetText);
    std::printf("%-46s %10.2f\n", "checkYaml / raw YAML::LoadAll", check / rawParse);
    std::printf("%-46s %10.2f\n", "page check / raw YAML::LoadAll", validate / rawParse);
    std::printf("\ntyping while the large text is checked: %d keys during %d checks\n",
                keysDuringCheck, checksDuringTyping);
    std::printf("%-46s %10.2f\n", "median key handled and drawn (ms)", medianKey);
    std::printf("%-46s %10.2f\n", "slowest key handled and drawn (ms)", worstKey);
    std::printf("%-46s %10.2f\n", "99th percentile key (ms)", p99Key);
    std::printf("%-46s %10s\n", "every key within 16 ms", worstKey <= 16.0 ? "yes" : "no");
    std::printf("%-46s %10.2f\n", "no check running: median key (ms)", idleMedianKey);
    std::printf("%-46s %10.2f\n", "no check running: slowest key (ms)", idleWorstKey);
    std::printf("%-46s %10.2f\n", "no check running: median key, not drawn (ms)", idleMedianHandle);
    return 0;
}
