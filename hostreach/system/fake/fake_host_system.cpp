#include "hostreach/system/fake/fake_host_system.h"

#include <algorithm>
#include <cstdio>

namespace deskhand {

namespace {

class FakeRunningApplication : public RunningApplication {
public:
    FakeRunningApplication(FakeApplication app, int* iconsDrawn)
        : m_app(std::move(app)), m_iconsDrawn(iconsDrawn) {}
    std::optional<std::string> localizedName() const override { return m_app.name; }
    std::optional<std::string> bundleIdentifier() const override { return m_app.bundleId; }
    std::optional<std::string> bundlePath() const override { return m_app.bundlePath; }
    std::int32_t processIdentifier() const override { return m_app.pid; }
    ActivationPolicy activationPolicy() const override { return m_app.policy; }
    std::optional<std::vector<std::uint8_t>> iconPng(int side) const override {
        // Only the 64-point square is drawn by this system.
        ++*m_iconsDrawn;
        return side == 64 ? m_app.iconPng : std::nullopt;
    }

private:
    FakeApplication m_app;
    int* m_iconsDrawn;
};

class FakeScriptDescriptor : public ScriptDescriptor {
public:
    explicit FakeScriptDescriptor(FakeDescriptor d) : m_d(std::move(d)) {}
    int numberOfItems() const override {
        if (m_d.kind != FakeDescriptor::Kind::List) {
            return 0;
        }
        return m_d.itemCount.value_or(static_cast<int>(m_d.items.size()));
    }
    std::unique_ptr<ScriptDescriptor> item(int index) const override {
        if (m_d.kind != FakeDescriptor::Kind::List || index < 1 ||
            index > static_cast<int>(m_d.items.size()) || !m_d.items[index - 1]) {
            return nullptr;
        }
        return std::make_unique<FakeScriptDescriptor>(*m_d.items[index - 1]);
    }
    std::optional<std::string> stringValue() const override {
        switch (m_d.kind) {
            case FakeDescriptor::Kind::Text:
                return m_d.textValue;
            case FakeDescriptor::Kind::Integer:
                return std::to_string(m_d.intValue);
            default:
                return std::nullopt;
        }
    }
    std::int32_t int32Value() const override {
        switch (m_d.kind) {
            case FakeDescriptor::Kind::Integer:
                return m_d.intValue;
            case FakeDescriptor::Kind::Boolean:
                return m_d.boolValue ? 1 : 0;
            case FakeDescriptor::Kind::Text:
                try {
                    return static_cast<std::int32_t>(std::stol(m_d.textValue));
                } catch (...) {
                    return 0;
                }
            default:
                return 0;
        }
    }
    bool booleanValue() const override {
        switch (m_d.kind) {
            case FakeDescriptor::Kind::Boolean:
                return m_d.boolValue;
            case FakeDescriptor::Kind::Integer:
                return m_d.intValue != 0;
            default:
                return false;
        }
    }

private:
    FakeDescriptor m_d;
};

std::string hex(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

// --- FakeDescriptor

FakeDescriptor FakeDescriptor::list(std::vector<std::optional<FakeDescriptor>> items) {
    FakeDescriptor d;
    d.kind = Kind::List;
    d.items = std::move(items);
    return d;
}
FakeDescriptor FakeDescriptor::text(std::string value) {
    FakeDescriptor d;
    d.kind = Kind::Text;
    d.textValue = std::move(value);
    return d;
}
FakeDescriptor FakeDescriptor::integer(std::int32_t value) {
    FakeDescriptor d;
    d.kind = Kind::Integer;
    d.intValue = value;
    return d;
}
FakeDescriptor FakeDescriptor::boolean(bool value) {
    FakeDescriptor d;
    d.kind = Kind::Boolean;
    d.boolValue = value;
    return d;
}
FakeDescriptor FakeDescriptor::none() {
    return FakeDescriptor();
}
FakeDescriptor FakeDescriptor::withItemCount(int count) const {
    FakeDescriptor d = *this;
    d.itemCount = count;
    return d;
}

// --- FakeHostSystem

FakeHostSystem::FakeHostSystem() : m_scriptResult(FakeDescriptor::list({})) {}

FakeHostSystem::~FakeHostSystem() = default;

std::optional<std::string> FakeHostSystem::pasteboardString() const {
    for (const auto& item : m_pasteboard) {
        if (const auto* r = item.find("public.utf8-plain-text")) {
            return std::string(r->data.begin(), r->data.end());
        }
    }
    return std::nullopt;
}

void FakeHostSystem::setScriptResult(FakeDescriptor result) {
    m_scriptResult = std::move(result);
    m_scriptError.reset();
}

void FakeHostSystem::setScriptError(std::optional<std::string> message) {
    m_scriptResult.reset();
    m_scriptError = std::move(message);
}

void FakeHostSystem::failEventCreation(KeyCode keyCode, bool keyDown) {
    m_eventFails = [keyCode, keyDown](KeyCode c, bool d) { return c == keyCode && d == keyDown; };
}

std::vector<std::string> FakeHostSystem::keyEvents() const {
    std::vector<std::string> out;
    for (const auto& entry : m_log) {
        if (entry.starts_with("down ") || entry.starts_with("up ")) {
            out.push_back(entry);
        }
    }
    return out;
}

std::string FakeHostSystem::describeFlags(EventFlags flags) {
    static const std::pair<EventFlags, const char*> names[] = {
        {0x100000, "cmd"},  {0x80000, "opt"}, {0x40000, "ctrl"},
        {0x20000, "shift"}, {0x800000, "fn"},
    };
    std::string out;
    for (const auto& [bit, name] : names) {
        if (flags & bit) {
            out += out.empty() ? "" : "+";
            out += name;
            flags &= ~bit;
        }
    }
    if (flags) {
        out += out.empty() ? "" : "+";
        out += hex(flags);
    }
    return out;
}

std::string FakeHostSystem::describeItems(const std::vector<PasteboardItem>& items) {
    std::string out;
    for (const auto& item : items) {
        out += out.empty() ? "[" : ", [";
        bool first = true;
        for (const auto& r : item.representations) {
            out += first ? "" : " ";
            first = false;
            if (r.type == "public.utf8-plain-text") {
                out += "text \"" + std::string(r.data.begin(), r.data.end()) + "\"";
            } else if (r.type == "org.nspasteboard.TransientType" && r.data.empty()) {
                out += "transient";
            } else if (r.type == "org.nspasteboard.ConcealedType" && r.data.empty()) {
                out += "concealed";
            } else if (r.type == "app.talvo.deskhand.typed-text" && r.data.empty()) {
                out += "typed";
            } else {
                out += r.type + " (" + std::to_string(r.data.size()) + " bytes)";
            }
        }
        out += "]";
    }
    return out.empty() ? "nothing" : out;
}

PasteboardItem FakeHostSystem::stringItem(const std::string& text) {
    return PasteboardItem{{{"public.utf8-plain-text", {text.begin(), text.end()}}}};
}

void FakeHostSystem::activate(std::optional<FakeApplication> app) {
    m_frontmost = std::move(app);
    if (m_frontmostObserver) {
        const auto observer = m_frontmostObserver;  // it may replace itself
        observer();
    }
}

bool FakeHostSystem::observeFrontmostApplication(std::function<void()> onChange) {
    if (!m_reportsActivations) {
        m_frontmostObserver = nullptr;
        return false;
    }
    m_frontmostObserver = std::move(onChange);
    return true;
}

std::unique_ptr<RunningApplication> FakeHostSystem::frontmostApplication() {
    if (!m_frontmost) {
        return nullptr;
    }
    return std::make_unique<FakeRunningApplication>(*m_frontmost, &m_iconsDrawn);
}

std::vector<std::unique_ptr<RunningApplication>> FakeHostSystem::runningApplications() {
    std::vector<std::unique_ptr<RunningApplication>> out;
    for (const auto& app : m_running) {
        out.push_back(std::make_unique<FakeRunningApplication>(app, &m_iconsDrawn));
    }
    return out;
}

bool FakeHostSystem::launchApplication(const std::string& bundleIdentifier,
                                       std::uint32_t launchOptions) {
    m_log.push_back("launch " + bundleIdentifier + " options " + hex(launchOptions));
    return m_launchResult;
}

void FakeHostSystem::promptForAccessibility() {
    m_log.push_back("accessibility prompt");
    ++m_accessibilityPrompts;
}

AutomationPermission FakeHostSystem::automationPermission(const std::string& bundleIdentifier) {
    m_log.push_back("automation check " + bundleIdentifier);
    return m_automation;
}

std::unique_ptr<KeyboardEvent> FakeHostSystem::createKeyboardEvent(KeyCode keyCode, bool keyDown) {
    if (m_eventFails && m_eventFails(keyCode, keyDown)) {
        return nullptr;
    }
    return std::make_unique<PlainKeyboardEvent>(keyCode, keyDown);
}

void FakeHostSystem::postEvent(KeyboardEvent& event) {
    std::string entry = (event.isKeyDown() ? "down " : "up ") + std::to_string(event.keyCode());
    if (const std::string flags = describeFlags(event.flags()); !flags.empty()) {
        entry += " " + flags;
    }
    m_log.push_back(std::move(entry));
}

void FakeHostSystem::setPasteboard(std::vector<PasteboardItem> items) {
    m_pasteboard = std::move(items);
    ++m_changeCount;
    // The pasteboard changed hands: nobody will read this process's contents any more.
    releaseReadWaiters();
}

void FakeHostSystem::readPasteboard() {
    m_readSinceWrite = true;
    releaseReadWaiters();
}

void FakeHostSystem::afterPasteboardRead(std::chrono::milliseconds limit,
                                         std::function<void()> work) {
    if (!m_readersComeLater || m_readSinceWrite) {
        work();
        return;
    }
    m_log.push_back("wait for a reader " + std::to_string(limit.count()) + "ms");
    // The waiter's number is that of its time limit on the main queue.
    const std::uint64_t number = m_nextOrder++;
    m_readWaiters.push_back({number, std::move(work)});
    m_queue.push_back(
        Scheduled{m_now + limit, number, [this, number] { releaseReadWaiters(number); }});
}

void FakeHostSystem::releaseReadWaiters(std::optional<std::uint64_t> only) {
    std::vector<ReadWaiter> due;
    for (auto it = m_readWaiters.begin(); it != m_readWaiters.end();) {
        if (!only || it->number == *only) {
            const std::uint64_t number = it->number;
            // A waiter let go before its limit takes the limit off the queue too.
            std::erase_if(m_queue, [number](const Scheduled& s) { return s.order == number; });
            due.push_back(std::move(*it));
            it = m_readWaiters.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& waiter : due) {
        waiter.work();
    }
}

void FakeHostSystem::clearPasteboard() {
    m_pasteboard.clear();
    ++m_changeCount;
    m_log.push_back("pasteboard clear");
}

bool FakeHostSystem::writePasteboardItems(const std::vector<PasteboardItem>& items) {
    if (m_failingWrites > 0) {
        --m_failingWrites;
        m_log.push_back("pasteboard write refused");
        return false;
    }
    m_pasteboard.insert(m_pasteboard.end(), items.begin(), items.end());
    ++m_changeCount;
    m_readSinceWrite = false;
    m_log.push_back("pasteboard write " + describeItems(items));
    return true;
}

void FakeHostSystem::scheduleOnMainQueue(std::chrono::milliseconds delay,
                                         std::function<void()> work) {
    m_log.push_back("schedule " + std::to_string(delay.count()) + "ms");
    m_queue.push_back(Scheduled{m_now + delay, m_nextOrder++, std::move(work)});
}

void FakeHostSystem::pause(std::chrono::microseconds duration) {
    m_log.push_back("pause " + std::to_string(duration.count()) + "us");
    m_now += duration;
}

std::optional<ScriptRun> FakeHostSystem::runAppleScript(const std::string& source) {
    m_log.push_back("applescript");
    m_scripts.push_back(source);
    if (m_scriptCreationFails) {
        return std::nullopt;
    }
    ScriptRun run;
    if (m_scriptResult) {
        run.result = std::make_unique<FakeScriptDescriptor>(*m_scriptResult);
    } else {
        run.errorMessage = m_scriptError;
    }
    return run;
}

bool FakeHostSystem::runNextDue(std::optional<std::chrono::microseconds> until) {
    if (m_queue.empty()) {
        return false;
    }
    const auto next = std::min_element(m_queue.begin(), m_queue.end(), [](auto& a, auto& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (until && next->due > *until) {
        return false;
    }
    auto work = std::move(next->work);
    m_now = std::max(m_now, next->due);
    m_queue.erase(next);
    work();
    return true;
}

void FakeHostSystem::runMainQueue() {
    while (runNextDue(std::nullopt)) {
    }
}

void FakeHostSystem::advance(std::chrono::microseconds duration) {
    const auto until = m_now + duration;
    while (runNextDue(until)) {
    }
    m_now = until;
}

}  // namespace deskhand
