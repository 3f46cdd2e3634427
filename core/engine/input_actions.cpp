// The handlers of the commands that act on the Mac: key presses, typing, opening links and
// URIs, selecting a Chrome tab and activating an application. Each answers exactly once.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/engine/fulfillment_engine.h"
#include "core/engine/keypad_input.h"
#include "core/platform/logs.h"
#include "core/platform/url_opener.h"

namespace deskhand {

using veltra::messenger::Message;

namespace {

std::string validModifiersText() {
    std::string text;
    for (const auto& word : FulfillmentEngine::validModifiers()) {
        if (!text.empty()) {
            text += ", ";
        }
        text += word;
    }
    return text;
}

// The first modifier word that is not a valid one, if any.
const std::string* invalidModifier(const KeyCombination& combination) {
    const auto& valid = FulfillmentEngine::validModifiers();
    for (const auto& word : combination.modifiers) {
        if (std::find(valid.begin(), valid.end(), word) == valid.end()) {
            return &word;
        }
    }
    return nullptr;
}

// Where a "~" that stands for the home folder is: at the start of the text, or at the start
// of the path of a file URI ("file:///~"), followed by "/" or the end. A "~" anywhere else (a
// web server's "/~alice/") is part of the URI.
std::optional<std::size_t> homeTilde(const std::string& uri) {
    static constexpr std::string_view kFilePrefix = "file:///";
    std::size_t at = 0;
    if (uri.size() > kFilePrefix.size() &&
        std::equal(kFilePrefix.begin(), kFilePrefix.end(), uri.begin(), [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        })) {
        at = kFilePrefix.size();
    }
    if (at >= uri.size() || uri[at] != '~') {
        return std::nullopt;
    }
    if (at + 1 < uri.size() && uri[at + 1] != '/') {
        return std::nullopt;
    }
    return at;
}

std::string invalidModifierText(const std::string& word) {
    return "Invalid modifier: " + word + ". Valid modifiers: " + validModifiersText();
}

}  // namespace

Task<> FulfillmentEngine::handleKeypress(std::string key, Message message) {
    const auto alive = m_lifetime.watch();
    try {
        engineLog("Simulating keypress: " + key);
        if (key.empty()) {
            sendError("Key cannot be empty", message);
            co_return;
        }
        if (key.find(',') != std::string::npos) {
            const std::vector<std::string> parts = splitKeySequence(key);
            if (const std::size_t steps = countKeySequenceSteps(parts);
                steps > kMaxKeySequenceSteps) {
                sendError("Key sequence too long - at most " +
                              std::to_string(kMaxKeySequenceSteps) + " key combinations, got " +
                              std::to_string(steps),
                          message);
                co_return;
            }
            for (const std::string& part : parts) {
                if (part.empty()) {
                    continue;
                }
                KeyCombination combination = splitKeyCombination(part);
                if (const std::string* word = invalidModifier(combination)) {
                    sendError(invalidModifierText(*word), message);
                    co_return;
                }
                // (The key list is built apart: g++ 12 cannot keep a braced list across co_await.)
                std::vector<std::string> keys;
                keys.push_back(std::move(combination.key));
                const bool pressed = co_await m_bridge.simulateKeystroke(
                    std::move(keys), std::move(combination.modifiers));
                if (alive.expired() || isDisposed()) {
                    co_return;  // disposed meanwhile: no further key, no reply
                }
                if (!pressed) {
                    sendError(
                        "Failed to simulate sequential keypress - accessibility permissions may "
                        "be required",
                        message);
                    co_return;
                }
                if (!co_await pause(kKeypressPause)) {
                    co_return;
                }
                if (m_paused) {
                    sendError(kPausedError, message);
                    co_return;
                }
            }
            sendSuccess(Json::object(), message);
            co_return;
        }
        KeyCombination combination = splitKeyCombination(key);
        if (const std::string* word = invalidModifier(combination)) {
            sendError(invalidModifierText(*word), message);
            co_return;
        }
        std::vector<std::string> keys;
        keys.push_back(std::move(combination.key));
        const bool pressed =
            co_await m_bridge.simulateKeystroke(std::move(keys), std::move(combination.modifiers));
        if (alive.expired()) {
            co_return;
        }
        if (pressed) {
            sendSuccess(Json::object(), message);
        } else {
            sendError("Failed to simulate keypress - accessibility permissions may be required",
                      message);
        }
    } catch (const std::exception& e) {
        if (alive.expired()) {
            co_return;  // the bridge failed after the engine was gone
        }
        engineLog(std::string("Error simulating keypress: ") + e.what(), devlog::kError);
        sendError(std::string("Error simulating keypress: ") + e.what(), message);
    }
}

Task<> FulfillmentEngine::handleTypeText(std::string text, Message message) {
    const auto alive = m_lifetime.watch();
    try {
        // The length only: the text may be a password.
        engineLog("Typing text: " + lengthText(text));
        if (text.empty()) {
            sendError("Text cannot be empty", message);
            co_return;
        }
        const bool typed = co_await m_bridge.typeText(std::move(text));
        if (alive.expired()) {
            co_return;
        }
        if (typed) {
            sendSuccess(Json::object(), message);
        } else {
            sendError("Failed to type text - accessibility permissions may be required", message);
        }
    } catch (const std::exception& e) {
        if (alive.expired()) {
            co_return;  // the bridge failed after the engine was gone
        }
        engineLog(std::string("Error typing text: ") + e.what(), devlog::kError);
        sendError(std::string("Error typing text: ") + e.what(), message);
    }
}

Task<> FulfillmentEngine::handleOpenLink(std::string url, Message message) {
    const auto alive = m_lifetime.watch();
    try {
        engineLog("Opening link: " + redactedLink(url));
        const QUrl parsed = parseUri(url);
        if (!isOpenableLink(parsed)) {
            sendError("Invalid URL format", message);
            co_return;
        }
        if (UrlOpener::instance().openUrl(parsed, UrlOpenMode::ExternalApplication)) {
            sendSuccess(Json::object(), message);
        } else {
            sendError("Failed to open URL - no application can handle this URL", message);
        }
    } catch (const std::exception& e) {
        if (alive.expired()) {
            co_return;  // the bridge failed after the engine was gone
        }
        engineLog(
            "Error opening link " + redactedLink(url) + ": " + withoutLinkQuery(e.what(), url),
            devlog::kError);
        sendError(std::string("Error opening link: ") + e.what(), message);
    }
    co_return;
}

Task<> FulfillmentEngine::handleOpen(std::string uri, Message message) {
    const auto alive = m_lifetime.watch();
    try {
        if (const auto tilde = homeTilde(uri)) {
            const char* home = std::getenv("HOME");
            if (!home) {
                throw std::runtime_error("The HOME environment variable is not set");
            }
            const std::string homeText(home);
            consolelog::write("home: " + homeText);
            if (*tilde == 0) {
                // "~/Documents" with HOME /Users/me becomes "/Users/me/Documents".
                uri.replace(0, 1, homeText);
            } else {
                // "file:///~/Documents" becomes "file:///Users/me/Documents".
                uri.replace(*tilde, 1, homeText.empty() ? std::string() : homeText.substr(1));
            }
        }
        // A text that is an absolute path ("~" become the home folder, or "/Users/me/x") names
        // a local file or folder; as a URI it would have no scheme, which no opener takes.
        const bool localPath = !uri.empty() && uri.front() == '/';
        const QUrl parsed =
            localPath ? QUrl::fromLocalFile(QString::fromStdString(uri)) : parseUri(uri);
        // The empty text is a well-formed (empty) URI reference; QUrl calls it empty, not valid.
        // No application takes it, which the opener reports.
        if (!parsed.isValid() && !uri.empty()) {
            const QString reason = parsed.errorString();
            throw std::invalid_argument("Invalid URI: " + (reason.isEmpty()
                                                               ? std::string("not a URI")
                                                               : reason.toStdString()));
        }
        consolelog::write("scheme: " + parsed.scheme().toStdString());
        consolelog::write("Going to open uri: " + redactedLink(uri));
        consolelog::write("Parsed uri: " + redactedLink(parsed.toString().toStdString()));
        if (parsed.isLocalFile() && !UrlOpener::instance().canOpenUrl(parsed)) {
            // Said as such, not as "no application can handle this URL".
            const std::string path = parsed.toLocalFile().toStdString();
            engineLog("Error opening " + redactedLink(uri) + ": no such file or directory",
                      devlog::kError);
            sendError("Error opening URI: No such file or directory: " + path, message);
            co_return;
        }
        if (UrlOpener::instance().openUrl(parsed, UrlOpenMode::PlatformDefault)) {
            sendSuccess(Json::object(), message);
        } else {
            sendError("Failed to open URL - no application can handle this URL", message);
        }
    } catch (const std::exception& e) {
        if (alive.expired()) {
            co_return;  // the bridge failed after the engine was gone
        }
        engineLog("Error opening " + redactedLink(uri) + ": " + withoutLinkQuery(e.what(), uri),
                  devlog::kError);
        sendError(std::string("Error opening link: ") + e.what(), message);
    }
    co_return;
}

Task<> FulfillmentEngine::handleActivateTab(std::string tabId, Message message) {
    const auto alive = m_lifetime.watch();
    try {
        const std::optional<std::int64_t> index = parseTabId(tabId);
        if (!index) {
            sendError("Invalid tab ID - must be a number", message);
            co_return;
        }
        engineLog("Activating Chrome tab at index: " + std::to_string(*index));
        const bool activated = co_await m_bridge.activateChromeTab(*index);
        if (alive.expired()) {
            co_return;
        }
        if (activated) {
            sendSuccess(Json::object(), message);
        } else {
            sendError("Failed to activate Chrome tab - tab might not exist", message);
        }
    } catch (const std::exception& e) {
        if (alive.expired()) {
            co_return;  // the bridge failed after the engine was gone
        }
        engineLog("Error activating tab " + tabId + ": " + e.what(), devlog::kError);
        sendError(std::string("Error activating tab: ") + e.what(), message);
    }
}

Task<> FulfillmentEngine::handleActivateApp(std::string appId, Message message) {
    const auto alive = m_lifetime.watch();
    try {
        engineLog("Activating app: " + appId);
        const bool activated = co_await m_bridge.activateApplication(appId);
        if (alive.expired()) {
            co_return;
        }
        if (activated) {
            sendSuccess(Json::object(), message);
        } else {
            sendError("Failed to activate application - app might not be running", message);
        }
    } catch (const std::exception& e) {
        if (alive.expired()) {
            co_return;  // the bridge failed after the engine was gone
        }
        engineLog("Error activating app " + appId + ": " + e.what(), devlog::kError);
        sendError(std::string("Error activating app: ") + e.what(), message);
    }
}

}  // namespace deskhand
