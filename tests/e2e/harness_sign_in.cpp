// Sign-in with the generated stubs (apart from harness.cpp: Xlib's macros clash with gRPC's).
#include <grpcpp/grpcpp.h>

#include <fstream>
#include <sstream>

#include "auth.grpc.pb.h"
#include "keypad.grpc.pb.h"
#include "tests/e2e/harness.h"

namespace deskhand::e2e {

// Three calls in order: Register, SignIn, which leads to a mailed code, and SignInVerify, which
// trades that code for the token. The code comes from the relay's mailbox on disk, so this works
// only with a relay whose data directory is readable here.
std::string signInAs(const RelayProcess& relay, const std::string& email,
                     const std::string& clientType) {
    // Anything but exactly "keypad", even an empty string, signs in as a Deskhand client.
    const auto type = clientType == "keypad" ? veltra::auth::CLIENT_TYPE_KEYPAD
                                             : veltra::auth::CLIENT_TYPE_DESKHAND;
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = [&] {
        std::ifstream in(relay.caFile());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    // The channel connects lazily: an unreachable relay shows up as a failed call, not here.
    const auto channel = grpc::CreateChannel(relay.address(), grpc::SslCredentials(tls));
    auto auth = veltra::auth::AuthService::NewStub(channel);
    // A ClientContext serves one call only, so each call gets a fresh one with its own 30 s
    // deadline; the three together may take up to 90 s.
    const auto call = [](auto&& f) {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
        return f(context);
    };
    // The status is dropped, so an account that already exists does not stop the sign-in.
    call([&](grpc::ClientContext& c) {
        veltra::auth::RegisterRequest request;
        request.set_email(email);
        request.set_display_name("Bench");
        veltra::auth::RegisterResponse response;
        return auth->Register(&c, request, &response);
    });
    const grpc::Status asked = call([&](grpc::ClientContext& c) {
        veltra::auth::SignInRequest request;
        request.set_email(email);
        request.set_client_type(type);
        veltra::auth::SignInResponse response;
        return auth->SignIn(&c, request, &response);
    });
    // Read only after SignIn has returned; the check of its status keeps a code left from an
    // earlier sign-in from being used.
    const auto code = relay.mailboxCode(email);
    if (!asked.ok() || !code) {
        return {};
    }
    veltra::auth::SignInVerifyResponse verified;
    const grpc::Status status = call([&](grpc::ClientContext& c) {
        veltra::auth::SignInVerifyRequest request;
        request.set_email(email);
        request.set_code(*code);
        return auth->SignInVerify(&c, request, &verified);
    });
    return status.ok() ? verified.token() : std::string();
}

std::optional<std::string> getConfig(const RelayProcess& relay, const std::string& token) {
    std::ifstream in(relay.caFile());
    std::stringstream ca;
    ca << in.rdbuf();
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = ca.str();
    auto stub = veltra::keypad::KeypadService::NewStub(
        grpc::CreateChannel(relay.address(), grpc::SslCredentials(tls)));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    // gRPC metadata keys must be lower case; the token goes bare, without a scheme prefix.
    context.AddMetadata("authorization", token);
    veltra::keypad::GetConfigResponse response;
    // An empty configuration is still a success and comes back as an empty string, not as none.
    if (!stub->GetConfig(&context, {}, &response).ok()) {
        return std::nullopt;
    }
    return response.yaml_config();
}

}  // namespace deskhand::e2e
