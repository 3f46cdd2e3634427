#include "core/engine/activity_log.h"

#include <cctype>
#include <string_view>

#include "core/engine/keypad_input.h"

namespace deskhand {

namespace {

std::string stringMember(const Json& command, const char* name) {
    const auto it = command.find(name);
    return it != command.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A readable name for an application identifier: "org.mozilla.firefox" is "Firefox",
// "com.google.Chrome" is "Chrome".
std::string applicationName(const std::string& id) {
    std::string name =
        id.substr(id.find_last_of('.') == std::string::npos ? 0 : id.find_last_of('.') + 1);
    if (name.empty())
        name = id;
    if (name.empty())
        return "an application";
    name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    return name;
}

// A link's query and fragment, whole and as the parts an error text may quote (QUrl names
// the query without its "?").
std::vector<std::string> linkSecrets(const std::string& link) {
    const auto cut = link.find_first_of("?#");
    if (cut == std::string::npos)
        return {};
    const std::string tail = link.substr(cut);
    std::vector<std::string> secrets{tail};
    std::size_t start = 1;
    while (start < tail.size()) {
        const auto end = tail.find('#', start);
        secrets.push_back(tail.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::erase_if(secrets, [](const std::string& s) { return s.empty(); });
    return secrets;
}

// What a command carries that must not be shown: a typed text, a link's query and fragment.
std::vector<std::string> secretsOf(const Json& command) {
    std::vector<std::string> secrets;
    const std::string type = stringMember(command, "type");
    if (type == "type_text") {
        secrets.push_back(stringMember(command, "text"));
    } else if (type == "open_link" || type == "open") {
        const std::string link = stringMember(command, type == "open" ? "uri" : "url");
        secrets = linkSecrets(link);
    }
    std::erase_if(secrets, [](const std::string& s) { return s.empty(); });
    return secrets;
}

std::string withoutSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        static constexpr std::string_view kMark = "…";
        for (auto at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + kMark.size()))
            text.replace(at, secret.size(), kMark);
    }
    return text;
}

}  // namespace

std::string redactedLink(const std::string& link) {
    const auto cut = link.find_first_of("?#");
    return cut == std::string::npos ? link : link.substr(0, cut) + "?…";
}

std::string withoutLinkQuery(std::string text, const std::string& link) {
    return withoutSecrets(std::move(text), linkSecrets(link));
}

std::string ActivityLog::describe(const Json& command) {
    const std::string type = stringMember(command, "type");
    if (type == "keypress") {
        const std::string key = stringMember(command, "key");
        if (key.find(',') != std::string::npos) {
            const std::size_t steps = countKeySequenceSteps(splitKeySequence(key));
            return "Pressed a sequence of " + std::to_string(steps) +
                   (steps == 1 ? " key combination" : " key combinations");
        }
        return key.empty() ? std::string("Pressed a key") : "Pressed " + key;
    }
    if (type == "type_text")
        return "Typed " + lengthText(stringMember(command, "text"));
    if (type == "open_link")
        return "Opened a link";
    if (type == "open")
        return "Opened a location";
    if (type == "activate_app")
        return "Brought " + applicationName(stringMember(command, "appId")) + " forward";
    if (type == "activate_tab") {
        const std::string tab = stringMember(command, "tabId");
        const auto index = parseTabId(tab);
        return index ? "Selected Chrome tab " + std::to_string(*index)
                     : std::string("Selected a Chrome tab");
    }
    if (type == "get_running_apps")
        return "Listed the running applications";
    if (type == "get_chrome_tabs")
        return "Listed Chrome's tabs";
    return "Unknown command";
}

bool ActivityLog::isPermissionError(const std::string& error) {
    return error.find("ACCESSIBILITY_PERMISSION_REQUIRED") != std::string::npos ||
           error.find("accessibility permissions may be required") != std::string::npos;
}

std::uint64_t ActivityLog::begin(std::int64_t timeMs, const Json& command) {
    Entry entry;
    entry.id = m_nextId++;
    entry.timeMs = timeMs;
    entry.description = describe(command);
    m_running.push_back(Running{entry.id, secretsOf(command)});
    m_entries.push_front(std::move(entry));
    while (m_entries.size() > kCapacity) {
        const std::uint64_t dropped = m_entries.back().id;
        std::erase_if(m_running, [dropped](const Running& r) { return r.id == dropped; });
        m_entries.pop_back();
    }
    m_lastFinished = 0;
    notifyListeners();
    return m_entries.front().id;
}

void ActivityLog::finish(std::uint64_t id, bool succeeded, const std::string& error) {
    std::vector<std::string> secrets;
    for (auto it = m_running.begin(); it != m_running.end(); ++it) {
        if (it->id == id) {
            secrets = std::move(it->secrets);
            m_running.erase(it);
            break;
        }
    }
    for (Entry& entry : m_entries) {
        if (entry.id != id)
            continue;
        if (entry.outcome != Outcome::Running)
            return;
        entry.outcome = succeeded ? Outcome::Succeeded : Outcome::Failed;
        entry.error = succeeded ? std::string() : withoutSecrets(error, secrets);
        entry.permissionMissing = !succeeded && isPermissionError(error);
        m_lastFinished = id;
        notifyListeners();
        return;
    }
}

const ActivityLog::Entry* ActivityLog::lastFinished() const {
    if (m_lastFinished == 0)
        return nullptr;
    for (const Entry& entry : m_entries) {
        if (entry.id == m_lastFinished)
            return &entry;
    }
    return nullptr;
}

}  // namespace deskhand
