/*
 * Answers most host queries with fixed results and keeps real state only in an in-memory
 * pasteboard, to which the pasteboard calls are forwarded. Work handed over for later takes two
 * routes: afterPasteboardRead runs it before returning, while scheduleOnMainQueue leaves it to
 * Qt's event loop.
 */
#include "hostreach/system/stub/stub_host_system.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QTimer>
#include <thread>

namespace deskhand {

namespace {

class StubHostSystem : public HostSystem {
public:
    std::string operatingSystemVersionString() override {
        return QSysInfo::prettyProductName().toStdString();
    }
    std::unique_ptr<RunningApplication> frontmostApplication() override { return nullptr; }
    std::vector<std::unique_ptr<RunningApplication>> runningApplications() override { return {}; }
    bool launchApplication(const std::string&, std::uint32_t) override { return false; }
    bool isApplicationRunning(const std::string&) override { return false; }
    // Nothing is ever in front, so there is never a change to tell of.
    bool observeFrontmostApplication(std::function<void()>) override { return true; }
    std::unique_ptr<KeyboardEvent> createKeyboardEvent(KeyCode keyCode, bool keyDown) override {
        return std::make_unique<PlainKeyboardEvent>(keyCode, keyDown);
    }
    void postEvent(KeyboardEvent&) override {}
    bool isProcessTrusted() override { return true; }
    std::vector<PasteboardItem> pasteboardItems() override {
        return m_pasteboard.pasteboardItems();
    }
    void clearPasteboard() override { m_pasteboard.clearPasteboard(); }
    // Items are appended to those already held, so a caller that wants to replace the contents
    // must clear first. Each step counts as a change: from 0, a clear and then a write leave the
    // count at 2.
    bool writePasteboardItems(const std::vector<PasteboardItem>& items) override {
        return m_pasteboard.writePasteboardItems(items);
    }
    std::int64_t pasteboardChangeCount() override { return m_pasteboard.changeCount(); }
    // The pasteboard lives in this process: whoever reads it has read it already.
    void afterPasteboardRead(std::chrono::milliseconds, std::function<void()> work) override {
        work();
    }
    void scheduleOnMainQueue(std::chrono::milliseconds delay, std::function<void()> work) override {
        // Without an application object the work is dropped, not run late. With one, app is the
        // timer's context, so work still pending when it is destroyed never runs.
        if (auto* app = QCoreApplication::instance()) {
            QTimer::singleShot(delay, app, std::move(work));
        }
    }
    // Blocks the calling thread, which handles no Qt events meanwhile.
    void pause(std::chrono::microseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
    std::optional<ScriptRun> runAppleScript(const std::string& source) override {
        ScriptRun run;
        // Both phrases must occur in the source. A script with only one of them gets the default
        // ScriptRun, still a present value and not nullopt.
        if (source.find("application \"Google Chrome\"") != std::string::npos &&
            source.find("if not running then") != std::string::npos) {
            run.errorMessage = "Google Chrome is not running";
        }
        return run;
    }

private:
    StubPasteboard m_pasteboard;
};

}  // namespace

std::shared_ptr<HostSystem> createStubHostSystem() {
    return std::make_shared<StubHostSystem>();
}

}  // namespace deskhand
