#pragma once

#include <google/protobuf/message.h>

#include <string>

namespace deskhand {

// The readable one-line form of a Relay message, with field names and values, as written into
// log lines ("Received message: ...").
std::string relayText(const google::protobuf::Message& message);

}  // namespace deskhand
