#pragma once

#include <QObject>
#include <optional>
#include <string>

#include "core/platform/lifetime.h"
#include "core/platform/observable.h"
#include "core/platform/task.h"
#include "core/relay/rpc_result.h"
#include "core/relay/service_clients.h"

namespace deskhand {

class MessengerLink;

// The keypad's YAML configuration as the Relay service stores it for the account: fetches it
// (GetConfig), stores an edited text (SaveConfig) and, after a successful store, tells the
// keypad through the messenger link. The text is carried as an opaque string.
//
// One service lives for one opening of the editor page. Neither call ever fails: failures are
// written to the console log and returned as an outcome the page may show. The service may be
// destroyed while a call is in flight; the call then finishes without touching it.
class KeypadConfigService : public QObject, public Observable {
public:
    // The notice sent to the keypad after a successful store, byte for byte.
    static constexpr const char* kUpdatedNotice = R"({"type":"keypad_configuration_updated"})";

    struct LoadOutcome {
        bool ok = false;
        std::string errorText;  // the failure's text form when !ok
    };
    enum class SaveStatus {
        Unchanged,       // equal to the last text submitted: no call, no notice
        Pushed,          // stored, and the notice went to the connected keypad
        StoredNoKeypad,  // stored; no keypad is connected to tell
        Failed,          // not stored (errorText says why)
        Abandoned,       // the service went away before the call completed
    };
    struct SaveOutcome {
        SaveStatus status = SaveStatus::Unchanged;
        std::string errorText;
        int errorCode = 0;  // the status code of a failed call (0 when the call succeeded)
        // The relay holds the text (also when the service went away after the call succeeded).
        bool stored = false;
    };

    // link: the signed-in user's messenger link; not owned, it must outlive the service.
    explicit KeypadConfigService(MessengerLink& link);
    ~KeypadConfigService() override;

    // The text last loaded or last submitted for saving ("" until then).
    const std::string& yamlText() const { return m_yamlText; }

    // Fetches the configuration into yamlText and notifies listeners. On failure yamlText keeps
    // its value and "Error loading keypad config: " is logged.
    Task<LoadOutcome> load();
    // Stores text unless it equals yamlText, then sends the notice. After a failed store,
    // yamlText returns to the last text known to be stored, so pushing the same text again
    // tries again.
    Task<SaveOutcome> save(std::string text);

    // Drops the listeners and lets go of the link: a save still under way stores its text but
    // sends no notice. The page calls it when it closes, the home screen when its signed-in
    // period ends.
    void dispose();

    // The text form of a Relay call's failure, as written to the logs:
    // "UNAVAILABLE (code 14): failed to connect to all addresses".
    static std::string errorText(const RpcError& error);

private:
    MessengerLink& m_link;
    KeypadServiceClient m_client;
    std::string m_yamlText;
    // The text last fetched or stored successfully: what the Relay service is known to hold.
    std::string m_storedText;
    bool m_disposed = false;
    Lifetime m_lifetime;  // docs/architecture.md, "Lifetimes of coroutines"
};

}  // namespace deskhand
