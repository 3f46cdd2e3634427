// How soon a call reaches the Relay service again after an outage, on a channel with the Relay
// channel's settings: as gRPC leaves it, after resetting its connect back-off, and on a fresh
// channel (what RelayChannel::resetConnectBackoff does for a channel in transient failure).
//
// For each outage length the local relay is stopped while a client calls once a second (as the
// connection's attempts do), then started again on the same port. The figures: whether the first
// call right after the restart reaches the relay, and the time until a call does (calls every
// 20 ms). A call counts as reaching the relay when it gets any answer of the service (here
// UNAUTHENTICATED: it carries no token), not UNAVAILABLE or a deadline.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "auth.grpc.pb.h"
#include "core/relay/relay_channel.h"
#include "tests/support/local_relay.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

enum class Mode { AsIs, ResetBackoff, FreshChannel };

const char* modeName(Mode m) {
    switch (m) {
        case Mode::AsIs:
            return "as gRPC leaves it";
        case Mode::ResetBackoff:
            return "back-off reset";
        case Mode::FreshChannel:
            return "fresh channel";
    }
    return "";
}

std::shared_ptr<grpc::Channel> makeChannel(const std::string& target) {
    return grpc::CreateCustomChannel(target, grpc::SslCredentials(grpc::SslCredentialsOptions()),
                                     deskhand::RelayChannel::channelArguments());
}

// One fail-fast call; true when the service answered it.
bool reaches(const std::shared_ptr<grpc::Channel>& channel) {
    auto stub = veltra::auth::AuthService::NewStub(channel);
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + 5s);
    veltra::auth::AuthedHumanRequest request;
    veltra::auth::AuthedHumanResponse response;
    const auto status = stub->AuthedHuman(&context, request, &response);
    return status.error_code() != grpc::StatusCode::UNAVAILABLE &&
           status.error_code() != grpc::StatusCode::DEADLINE_EXCEEDED;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
    deskhand::testing::LocalRelay relay;
    std::printf("%-8s %-20s %-22s %s\n", "outage", "after the restart", "first call reaches",
                "time until a call reaches (ms)");
    for (const auto outage : {5s, 20s}) {
        for (const Mode mode : {Mode::AsIs, Mode::ResetBackoff, Mode::FreshChannel}) {
            auto channel = makeChannel(relay.address());
            if (!reaches(channel)) {
                std::fprintf(stderr, "the relay cannot be reached before the outage\n");
                return 1;
            }
            relay.stop();
            const auto end = Clock::now() + outage;
            while (Clock::now() < end) {
                reaches(channel);
                std::this_thread::sleep_for(1s);
            }
            relay.restart();
            const auto restarted = Clock::now();
            if (mode == Mode::ResetBackoff) {
                grpc::experimental::ChannelResetConnectionBackoff(channel.get());
            } else if (mode == Mode::FreshChannel) {
                channel = makeChannel(relay.address());
            }
            const bool first = reaches(channel);
            bool reached = first;
            while (!reached && Clock::now() - restarted < 150s) {
                std::this_thread::sleep_for(20ms);
                reached = reaches(channel);
            }
            std::printf("%-8s %-20s %-22s %.0f%s\n",
                        (std::to_string(outage.count()) + " s").c_str(), modeName(mode),
                        first ? "yes" : "no (refused)", ms(Clock::now() - restarted),
                        reached ? "" : " (not within 150 s)");
            std::fflush(stdout);
        }
    }
    return 0;
}
