// bench_echo_peer: the round-trip baseline. A peer of our own on the relay's message stream that
// answers every message at once with a fixed reply, addressed back to its sender: the relay and
// gRPC work of a round trip without any of Deskhand's.
//
//   bench_echo_peer --relay HOST:PORT --token TOKEN --hostname NAME --reply TEXT
//
// The relay's authority is trusted the standard gRPC way (GRPC_DEFAULT_SSL_ROOTS_FILE_PATH).
// Prints "ready" once the relay has greeted the stream; runs until the stream ends.
#include <grpcpp/grpcpp.h>

#include <iostream>
#include <string>

#include "messenger.grpc.pb.h"

int main(int argc, char** argv) {
    std::string relay, token, hostname = "echo-peer", reply = "{\"success\":true}";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        if (flag == "--relay") {
            relay = value;
        } else if (flag == "--token") {
            token = value;
        } else if (flag == "--hostname") {
            hostname = value;
        } else if (flag == "--reply") {
            reply = value;
        } else {
            std::cerr << "bench_echo_peer: unknown option " << flag << "\n";
            return 64;
        }
    }
    if (relay.empty() || token.empty()) {
        std::cerr << "usage: bench_echo_peer --relay HOST:PORT --token TOKEN [--hostname NAME] "
                     "[--reply TEXT]\n";
        return 64;
    }
    const auto channel = grpc::CreateChannel(relay, grpc::SslCredentials({}));
    auto stub = veltra::messenger::MessengerService::NewStub(channel);
    grpc::ClientContext context;
    context.AddMetadata("authorization", token);
    context.AddMetadata("hostname", hostname);
    auto stream = stub->Stream(&context);
    veltra::messenger::InboundMessage in;
    bool greeted = false;
    while (stream->Read(&in)) {
        if (!greeted) {
            greeted = true;
            std::cout << "ready" << std::endl;
        }
        if (!in.has_client_message()) {
            continue;
        }
        veltra::messenger::OutboundMessage out;
        out.set_message_id(in.client_message().message_id());
        out.set_to_hostname(in.client_message().from_hostname());
        out.set_payload(reply);
        if (!stream->Write(out)) {
            break;
        }
    }
    const grpc::Status status = stream->Finish();
    return status.ok() ? 0 : 2;
}
