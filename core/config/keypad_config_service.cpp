/*
 * Holds two copies of the configuration text: the one last loaded or submitted, and the one the
 * relay is known to hold. load() sets both; save() moves the first ahead before its call, then
 * either brings the second up to it or falls back. Both coroutines take a lifetime watch before
 * they suspend and consult it before touching members afterwards. dispose() cuts off the link and
 * the listeners while calls may still be running.
 */
#include "core/config/keypad_config_service.h"

#include <grpcpp/support/status.h>

#include <exception>
#include <utility>

#include "core/messenger/messenger_connection.h"
#include "core/messenger/messenger_link.h"
#include "core/platform/logs.h"

namespace deskhand {

KeypadConfigService::KeypadConfigService(MessengerLink& link) : m_link(link) {}

KeypadConfigService::~KeypadConfigService() = default;

std::string KeypadConfigService::errorText(const RpcError& error) {
    return MessengerConnection::statusText(
        grpc::Status(static_cast<grpc::StatusCode>(error.code), error.message.value_or("")));
}

Task<KeypadConfigService::LoadOutcome> KeypadConfigService::load() {
    const auto alive = m_lifetime.watch();
    auto result = co_await m_client.GetConfig(veltra::keypad::GetConfigRequest());
    // The failure path uses no members, so it does not need to consult the watch.
    if (!result) {
        const std::string text = errorText(result.error());
        consolelog::write("Error loading keypad config: " + text);
        co_return LoadOutcome{false, text};
    }
    if (alive.expired()) {
        co_return LoadOutcome{true, {}};
    }
    m_yamlText = result.value().yaml_config();
    m_storedText = m_yamlText;
    notifyListeners();
    co_return LoadOutcome{true, {}};
}

Task<KeypadConfigService::SaveOutcome> KeypadConfigService::save(std::string text) {
    if (m_disposed) {
        co_return SaveOutcome{SaveStatus::Abandoned, {}};
    }
    if (text == m_yamlText) {
        co_return SaveOutcome{SaveStatus::Unchanged, {}};
    }
    consolelog::write("Saving yaml configuration");
    // Set before the call, so a second save of the same text during it returns Unchanged instead
    // of calling again.
    m_yamlText = text;

    const auto alive = m_lifetime.watch();
    veltra::keypad::SaveConfigRequest request;
    request.set_yaml_config(text);
    auto result = co_await m_client.SaveConfig(request);
    if (!result) {
        const std::string reason = errorText(result.error());
        consolelog::write("Error saving keypad config: " + reason);
        // Unless a later push has taken over, forget the text that did not reach the relay.
        if (!alive.expired() && m_yamlText == text) {
            // With "a" stored and "b" failing, this goes back to "a"; had "c" been submitted
            // meanwhile, it would stay "c".
            m_yamlText = m_storedText;
        }
        co_return SaveOutcome{SaveStatus::Failed, reason, result.error().code};
    }
    // Disposed meanwhile: the signed-in period (and its link) may be gone.
    if (alive.expired() || m_disposed) {
        co_return SaveOutcome{SaveStatus::Abandoned, {}, 0, true};
    }
    m_storedText = text;
    try {
        // Read before sending. The notice is sent either way; this decides just which status is
        // reported.
        const bool keypadKnown = m_link.isConnected() && m_link.keypadHostname().has_value();
        m_link.send(kUpdatedNotice);
        co_return SaveOutcome{
            keypadKnown ? SaveStatus::Pushed : SaveStatus::StoredNoKeypad, {}, 0, true};
    } catch (const std::exception& e) {
        consolelog::write(std::string("Error saving keypad config: ") + e.what());
        // The relay has the text although the notice failed, hence Failed together with code 0 and
        // stored true.
        co_return SaveOutcome{SaveStatus::Failed, e.what(), 0, true};
    }
}

void KeypadConfigService::dispose() {
    // The link is not touched again: it may end before this service does.
    m_disposed = true;
    removeAllListeners();
}

}  // namespace deskhand
