// The backend for systems without a desktop backend of their own: it answers as a Mac with
// nothing running would. No application is frontmost or running, launching finds nothing,
// key events are created and go nowhere, the pasteboard lives in this process, and scripts
// that address Google Chrome find it not running.
#include <QCoreApplication>
#include <QSysInfo>
#include <QTimer>
#include <thread>

#include "hostreach/host_system.h"

namespace deskhand {

namespace {

class StubKeyboardEvent : public KeyboardEvent {
public:
    StubKeyboardEvent(KeyCode code, bool down) : m_code(code), m_down(down) {}
    KeyCode keyCode() const override { return m_code; }
    bool isKeyDown() const override { return m_down; }
    EventFlags flags() const override { return m_flags; }
    void setFlags(EventFlags flags) override { m_flags = flags; }

private:
    KeyCode m_code;
    bool m_down;
    EventFlags m_flags = 0;
};

class StubHostSystem : public HostSystem {
public:
    std::string operatingSystemVersionString() override {
        return QSysInfo::prettyProductName().toStdString();
    }
    std::unique_ptr<RunningApplication> frontmostApplication() override { return nullptr; }
    std::vector<std::unique_ptr<RunningApplication>> runningApplications() override { return {}; }
    bool launchApplication(const std::string&, std::uint32_t) override { return false; }
    std::unique_ptr<KeyboardEvent> createKeyboardEvent(KeyCode keyCode, bool keyDown) override {
        return std::make_unique<StubKeyboardEvent>(keyCode, keyDown);
    }
    void postEvent(KeyboardEvent&) override {}
    bool isProcessTrusted() override { return true; }
    std::vector<PasteboardItem> pasteboardItems() override { return m_pasteboard; }
    void clearPasteboard() override { m_pasteboard.clear(); }
    bool writePasteboardItems(const std::vector<PasteboardItem>& items) override {
        m_pasteboard.insert(m_pasteboard.end(), items.begin(), items.end());
        return true;
    }
    void scheduleOnMainQueue(std::chrono::milliseconds delay, std::function<void()> work) override {
        if (auto* app = QCoreApplication::instance()) {
            QTimer::singleShot(delay, app, std::move(work));
        }
    }
    void pause(std::chrono::microseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
    std::optional<ScriptRun> runAppleScript(const std::string& source) override {
        ScriptRun run;
        if (source.find("application \"Google Chrome\"") != std::string::npos &&
            source.find("if not running then") != std::string::npos) {
            run.errorMessage = "Google Chrome is not running";
        }
        return run;
    }

private:
    std::vector<PasteboardItem> m_pasteboard;
};

}  // namespace

std::shared_ptr<HostSystem> createHostSystem() {
    return std::make_shared<StubHostSystem>();
}

}  // namespace deskhand
