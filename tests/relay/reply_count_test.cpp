// Unary replies that carry no response message or more than one, from a raw TLS server that
// answers every call with a fixed number of messages and status OK.
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "tests/relay/relay_test_support.h"
#include "tools/relay/certificates.h"

namespace deskhand {
namespace {

using namespace deskhand::testing;

// Answers a call with `count` copies of `payload`, then status OK, without reading the request.
class FixedReply final : public grpc::ServerGenericBidiReactor {
public:
    FixedReply(int count, std::string payload) : m_left(count), m_payload(std::move(payload)) {
        writeNext();
    }
    void OnWriteDone(bool ok) override {
        if (!ok) {
            Finish(grpc::Status::CANCELLED);
            return;
        }
        writeNext();
    }
    void OnDone() override { delete this; }

private:
    void writeNext() {
        if (m_left-- <= 0) {
            Finish(grpc::Status::OK);
            return;
        }
        grpc::Slice slice(m_payload);
        m_buffer = grpc::ByteBuffer(&slice, 1);
        StartWrite(&m_buffer);
    }

    int m_left;
    std::string m_payload;
    grpc::ByteBuffer m_buffer;
};

// How many messages each method answers with (1 when not listed).
class FixedReplyService final : public grpc::CallbackGenericService {
public:
    std::map<std::string, std::pair<int, std::string>> replies;

    grpc::ServerGenericBidiReactor* CreateReactor(
        grpc::GenericCallbackServerContext* context) override {
        const auto it = replies.find(context->method());
        if (it == replies.end())
            return new FixedReply(1, {});
        return new FixedReply(it->second.first, it->second.second);
    }
};

// The raw server over TLS, its certificate issued by the authority the local relay uses (which
// the process already trusts).
struct RawRelay {
    LocalRelay authoritySource;
    FixedReplyService service;
    std::unique_ptr<grpc::Server> server;
    int port = 0;

    RawRelay() {
        const std::filesystem::path dir = authoritySource.dataDir();
        const relay::PemPair authority{relay::readTextFile(dir / relay::kCaFile),
                                       relay::readTextFile(dir / relay::kCaKeyFile)};
        authoritySource.stop();
        const auto cert = relay::issueServerCertificate(authority, {"localhost"}, {"127.0.0.1"});
        grpc::SslServerCredentialsOptions tls;
        tls.pem_key_cert_pairs.push_back({cert.privateKey, cert.certificate});
        grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(tls), &port);
        builder.RegisterCallbackGenericService(&service);
        server = builder.BuildAndStart();
    }
    ~RawRelay() { server->Shutdown(); }
};

struct ReplyCountTest : ::testing::Test {
    RawRelay raw;
    AuthServiceClient auth;

    void SetUp() override {
        ASSERT_NE(raw.server, nullptr);
        RelayChannel::instance().resetForTesting();
        RelayChannel::instance().configure("localhost:" + std::to_string(raw.port));
        SessionStore::instance().setBackendForTesting(std::make_unique<MemorySessionBackend>());
        runTask(SessionStore::instance().open());
    }
    void TearDown() override { RelayChannel::instance().resetForTesting(); }
};

TEST_F(ReplyCountTest, AUnaryReplyMustCarryExactlyOneResponse) {
    veltra::auth::AuthedHumanResponse full;
    full.mutable_authed_human()->set_email("me@example.com");
    const struct {
        const char* name;
        int messages;
        std::string payload;
        std::optional<RpcError> error;  // none: success
        std::string email;
    } cases[] = {
        {"no message", 0, {}, RpcError{rpccode::kUnimplemented, "No responses received"}, {}},
        {"one empty message is a response", 1, {}, std::nullopt, ""},
        {"one message", 1, full.SerializeAsString(), std::nullopt, "me@example.com"},
        {"two messages",
         2,
         full.SerializeAsString(),
         RpcError{rpccode::kUnimplemented, "More than one response received"},
         {}},
        {"three messages",
         3,
         {},
         RpcError{rpccode::kUnimplemented, "More than one response received"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        raw.service.replies["/veltra.auth.AuthService/AuthedHuman"] = {c.messages, c.payload};
        const auto result = runTask(auth.AuthedHuman(veltra::auth::AuthedHumanRequest()));
        if (c.error) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), *c.error);
        } else {
            ASSERT_TRUE(result.ok()) << result.error().code;
            EXPECT_EQ(result.value().authed_human().email(), c.email);
        }
    }
}

}  // namespace
}  // namespace deskhand
