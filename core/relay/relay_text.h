#pragma once

#include <google/protobuf/message.h>

#include <string>

namespace deskhand {

// The readable one-line form of a Relay message, with field names and values.
std::string relayText(const google::protobuf::Message& message);
// The same for the console log: the keypad payloads inside (typed text, passwords among it) are
// shown by their size only, as `payload: (N bytes)`.
std::string relayLogText(const google::protobuf::Message& message);

}  // namespace deskhand
