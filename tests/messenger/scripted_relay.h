#pragma once

#include <grpcpp/server.h>
#include <grpcpp/support/status.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "messenger.grpc.pb.h"

namespace deskhand::testing {

// A MessengerService whose streams say exactly what a test tells them, over TLS on loopback
// with a local relay's certificate. It serves the cases the full relay never produces by
// itself (an error or an empty message as the very first event, updates listing only
// daemons) and records everything the client writes (heartbeats included).
//
// All methods are thread-safe; streams are numbered from 0 in the order they were opened.
class ScriptedRelay {
public:
    // certificate and key: PEM texts of a server certificate for "localhost".
    ScriptedRelay(const std::string& certificate, const std::string& privateKey);
    ~ScriptedRelay();
    ScriptedRelay(const ScriptedRelay&) = delete;
    ScriptedRelay& operator=(const ScriptedRelay&) = delete;

    std::string address() const;  // "localhost:PORT"

    int streamCount() const;  // streams opened so far
    int openStreams() const;  // streams not yet done
    // The metadata stream `index` was opened with.
    std::multimap<std::string, std::string> metadata(int index) const;
    // The latest stream opened with metadata key = value, or -1.
    int findStream(const std::string& key, const std::string& value) const;
    // Everything stream `index` has read from the client so far.
    std::vector<veltra::messenger::OutboundMessage> received(int index) const;

    // Sends a message on stream `index` (ignored once it is finishing).
    void push(int index, const veltra::messenger::InboundMessage& message);
    // Ends stream `index` with status, after the messages pushed before.
    void finish(int index, const grpc::Status& status);

    class Stream;

private:
    class Service;
    std::shared_ptr<Stream> stream(int index) const;

    std::unique_ptr<Service> m_service;
    std::unique_ptr<grpc::Server> m_server;
    int m_port = 0;
};

}  // namespace deskhand::testing
