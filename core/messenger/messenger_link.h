#pragma once

#include <optional>
#include <string>

#include "core/platform/broadcast.h"
#include "core/platform/observable.h"
#include "messenger.pb.h"

namespace deskhand {

// What the fulfillment engine and the configuration service need of the live link to the
// keypad. MessengerConnection is the program's implementation; tests may provide their own.
// Change announcements (addListener) are synchronous; `messages` delivers asynchronously.
class MessengerLink : public Observable {
public:
    ~MessengerLink() override = default;

    virtual bool isConnected() const = 0;
    virtual std::optional<std::string> keypadHostname() const = 0;

    // Sends payload to the current keypad with messageId (or the current millisecond
    // identifier when none is given); dropped silently while down or with no keypad known.
    // destination, when given and not empty, is the host name to address instead of the
    // current keypad's (a reply goes back to the client that sent the command); one that the
    // relay does not list as a keypad of the account is dropped.
    virtual void send(const std::string& payload,
                      std::optional<std::string> messageId = std::nullopt,
                      std::optional<std::string> destination = std::nullopt) = 0;

    // Every clientMessage the Relay service delivers.
    virtual Broadcast<veltra::messenger::Message>& messages() = 0;
};

}  // namespace deskhand
