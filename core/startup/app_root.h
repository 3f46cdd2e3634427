#pragma once

#include <QWidget>
#include <memory>
#include <string>

class QApplication;
class QStackedWidget;

namespace deskhand {

class AccountState;
class Scheduler;
class StartupGate;
namespace ui {
class Navigator;
}

// The root of the user interface: the account scope (the one AccountState, alive as long as
// the root) and the navigator whose bottom page is the StartupGate; pages pushed above it
// ("/edit") stay when the gate changes underneath them.
class AppRoot : public QWidget {
public:
    static constexpr const char* kTitle = "Deskhand";

    struct Options {
        std::string legalUrl;
        std::string docsUrl;
    };

    // The application element: the title, the macOS-style look with the system blue as the
    // primary colour, and the one supported locale, English (United States).
    static void applyApplicationElement(QApplication& app);

    AppRoot(Options options, Scheduler& scheduler, QWidget* parent = nullptr);
    ~AppRoot() override;

    // Whether the program may quit now. The pages may hold work that is not kept yet; each
    // may ask the user first and so keep the program running.
    bool confirmClose();

    AccountState& account() const { return *m_account; }
    ui::Navigator& navigator() const { return *m_navigator; }
    StartupGate& gate() const { return *m_gate; }

protected:
    // The window sends its root a close event before it closes (see app_entry.h); each pushed
    // page may ignore it (the editor with unpushed edits asks, and closes the window itself
    // once the user has chosen), which keeps the window open.
    void closeEvent(QCloseEvent* event) override;

private:
    // Declared first so it is destroyed last: every screen below refers to it.
    std::unique_ptr<AccountState> m_account;
    QStackedWidget* m_pages;
    std::unique_ptr<ui::Navigator> m_navigator;
    StartupGate* m_gate;
};

}  // namespace deskhand
