// Registration, sign-in by mailed code, sessions and the status codes the program relies on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/local_relay.h"
#include "tests/tools/relay/relay_clients.h"
#include "tools/relay/certificates.h"

namespace deskhand::testing {
namespace {

using grpc::StatusCode;
using veltra::auth::CLIENT_TYPE_DESKHAND;
using veltra::auth::CLIENT_TYPE_KEYPAD;

// Each test gets a fixture of its own, so accounts, mailed codes and a clock moved forward do not
// carry over from one test to the next.
class AuthTest : public ::testing::Test {
protected:
    LocalRelay relay;
    // Declared after relay because its initializer asks the relay for its address. Members are
    // destroyed in reverse order, so the client also goes before the server it talks to.
    RelayCalls calls{relayChannel(relay.address())};

    // Registers, signs in and verifies; returns the token.
    std::string signedIn(const std::string& email,
                         veltra::auth::ClientType type = CLIENT_TYPE_DESKHAND) {
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value and so cannot be
        // used in a function that returns a string. A failed step is recorded and the helper
        // carries on, hence value_or below instead of a plain dereference.
        EXPECT_TRUE(calls.registerAccount(email).ok());
        EXPECT_TRUE(calls.signIn(email, type).ok());
        const auto code = relay.mailboxCode(email);
        EXPECT_TRUE(code);
        veltra::auth::SignInVerifyResponse response;
        EXPECT_TRUE(calls.verify(email, code.value_or(""), &response).ok());
        return response.token();
    }
};

TEST_F(AuthTest, RegisterSignInAndVerifyGiveATokenThatNamesTheUser) {
    // Runs the whole path once for each client kind. Each has an address of its own, as
    // registering the same one twice would be refused.
    for (const auto type : {CLIENT_TYPE_DESKHAND, CLIENT_TYPE_KEYPAD}) {
        SCOPED_TRACE(type);
        const std::string email =
            type == CLIENT_TYPE_KEYPAD ? "kim@example.com" : "lee@example.com";
        ASSERT_TRUE(calls.registerAccount(email, "Kim Lee").ok());
        ASSERT_TRUE(calls.signIn(email, type).ok());
        const auto code = relay.mailboxCode(email);
        ASSERT_TRUE(code);
        // The code is text, not a number: "012345" is a valid one and its leading zero counts.
        EXPECT_TRUE(std::regex_match(*code, std::regex("[0-9]{6}"))) << *code;

        veltra::auth::SignInVerifyResponse verified;
        ASSERT_TRUE(calls.verify(email, *code, &verified).ok());
        EXPECT_GE(verified.token().size(), 32u);
        EXPECT_EQ(verified.client_type(), type);
        EXPECT_EQ(verified.role(), veltra::auth::AUTH_ROLE_HUMAN);

        veltra::auth::AuthedHuman human;
        // Only the token is sent here, so the address, name and client type that come back show
        // what the relay has tied to it.
        ASSERT_TRUE(calls.authedHuman(verified.token(), &human).ok());
        EXPECT_EQ(human.email(), email);
        EXPECT_EQ(human.display_name(), "Kim Lee");
        EXPECT_FALSE(human.id().empty());
        EXPECT_EQ(human.client_type(), type);
        EXPECT_EQ(human.auth_role(), veltra::auth::AUTH_ROLE_HUMAN);
    }
}

TEST_F(AuthTest, AddressesAreCaseInsensitiveAndTrimmed) {
    ASSERT_TRUE(calls.registerAccount("  Mixed.Case@Example.COM ").ok());
    EXPECT_EQ(calls.registerAccount("mixed.case@example.com").error_code(),
              StatusCode::ALREADY_EXISTS);
    ASSERT_TRUE(calls.signIn("MIXED.case@example.com").ok());
    const auto code = relay.mailboxCode("mixed.case@example.com");
    ASSERT_TRUE(code);
    EXPECT_TRUE(calls.verify("Mixed.Case@example.com", *code).ok());
}

TEST_F(AuthTest, MalformedAddressesAnswerInvalidArgument) {
    // Besides plain typing mistakes the list holds slashes and "..", which matter because the
    // mailbox names a file after the address. The long entry is 250 letters plus the 12 characters
    // of "@example.com", 262 in all.
    const std::vector<std::string> bad = {"",
                                          "   ",
                                          "plain",
                                          "@example.com",
                                          "ann@",
                                          "ann@example",
                                          "ann@@example.com",
                                          "a b@example.com",
                                          "ann@exa mple.com",
                                          ".ann@example.com",
                                          "ann.@example.com",
                                          "a..b@example.com",
                                          "../../etc/passwd@example.com",
                                          "ann/x@example.com",
                                          "ann@example..com",
                                          "ann@-example.com",
                                          std::string(250, 'a') + "@example.com",
                                          std::string("ann\n@example.com"),
                                          "ann@example.com\x01"};
    for (const auto& address : bad) {
        EXPECT_EQ(calls.registerAccount(address).error_code(), StatusCode::INVALID_ARGUMENT)
            << "Register " << address;
        // None of these has an account, and a well-formed unknown address answers NOT_FOUND.
        // INVALID_ARGUMENT therefore shows that the form is checked before the account is looked
        // up.
        EXPECT_EQ(calls.signIn(address).error_code(), StatusCode::INVALID_ARGUMENT)
            << "SignIn " << address;
        EXPECT_EQ(calls.verify(address, "123456").error_code(), StatusCode::INVALID_ARGUMENT)
            << "SignInVerify " << address;
    }
    // Nothing outside the mailbox was written.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(relay.dataDir()) / "etc"));
}

TEST_F(AuthTest, RegisterRefusesATakenAddressAndABadDisplayName) {
    ASSERT_TRUE(calls.registerAccount("ann@example.com", "Ann").ok());
    // The address alone decides; another display name does not make it a new account.
    const auto taken = calls.registerAccount("ann@example.com", "Other Ann");
    EXPECT_EQ(taken.error_code(), StatusCode::ALREADY_EXISTS);
    EXPECT_FALSE(taken.error_message().empty());
    for (const std::string& name :
         {std::string(), std::string("   "), std::string(101, 'n'), std::string("tab\there")}) {
        // The same address is used for every refused name. That the last registration succeeds
        // with it shows that no refused attempt left an account behind.
        EXPECT_EQ(calls.registerAccount("new@example.com", name).error_code(),
                  StatusCode::INVALID_ARGUMENT)
            << name;
    }
    // Text that is not UTF-8 is refused by the protobuf layer already.
    EXPECT_FALSE(calls.registerAccount("new@example.com", "\xff\xfe").ok());
    // Letters outside ASCII are fine in a display name as long as they are valid UTF-8.
    EXPECT_TRUE(calls.registerAccount("new@example.com", "Zoë Ünal").ok());
}

TEST_F(AuthTest, SignInNeedsAnAccountAndAClientKind) {
    EXPECT_EQ(calls.signIn("nobody@example.com").error_code(), StatusCode::NOT_FOUND);
    // An address without an account gets no code, so nothing appears in the mailbox for it.
    EXPECT_FALSE(relay.mailboxCode("nobody@example.com"));
    relay.addAccount("ann@example.com");
    EXPECT_EQ(calls.signIn("ann@example.com", veltra::auth::CLIENT_TYPE_UNSPECIFIED).error_code(),
              StatusCode::INVALID_ARGUMENT);
    // Protobuf's proto3 enums are open: a number without a name, such as 7, can travel over the
    // wire, so the relay has to check the value itself.
    EXPECT_EQ(
        calls.signIn("ann@example.com", static_cast<veltra::auth::ClientType>(7)).error_code(),
        StatusCode::INVALID_ARGUMENT);
    // The same account is served once the client type is a proper one, so the two refusals above
    // were about the type.
    EXPECT_TRUE(calls.signIn("ann@example.com").ok());
}

TEST_F(AuthTest, MailboxHoldsOneLineWithTheLatestCode) {
    relay.addAccount("ann@example.com");
    ASSERT_TRUE(calls.signIn("ann@example.com").ok());
    const auto first = relay.mailboxCode("ann@example.com");
    const auto file = std::filesystem::path(relay.dataDir()) / "mailbox" / "ann@example.com";
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    // The whole file is compared, so an older code left in it or a missing newline would fail.
    EXPECT_EQ(content.str(), *first + "\n");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // 0077 picks the permission bits of group and others. Mode 0600 gives 0 here, while 0644 would
    // give 044 and fail.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the mailbox file is private";

    // A new sign-in replaces the code; the old one no longer works.
    std::set<std::string> codes{*first};
    std::string latest = *first;
    // Two sign-ins may draw the same six digits by chance, so it tries up to five times until the
    // set holds a second code. The loop stops right there, which means latest is then the one that
    // differs from first.
    for (int i = 0; i < 5 && codes.size() < 2; ++i) {
        ASSERT_TRUE(calls.signIn("ann@example.com").ok());
        latest = *relay.mailboxCode("ann@example.com");
        codes.insert(latest);
    }
    ASSERT_EQ(codes.size(), 2u) << "fresh codes differ";
    // This counts as one wrong try against the latest code, well below the five that lock it, so
    // the next line still succeeds.
    EXPECT_EQ(calls.verify("ann@example.com", *first).error_code(), StatusCode::INVALID_ARGUMENT);
    EXPECT_TRUE(calls.verify("ann@example.com", latest).ok());
}

// Sign-ins for one address at the same moment: each round starts eight at once, and the relay
// makes every other one wait between storing its code and mailing it, so they finish in another
// order than they stored. After each round the code in the mailbox is the pending one, and no
// temporary file is left beside it.
TEST_F(AuthTest, SignInsForOneAddressAtTheSameMomentAllSucceed) {
    relay.addAccount("ann@example.com");
    relay.setSignInPause(std::chrono::milliseconds(50));
    constexpr int kThreads = 8;
    constexpr int kRounds = 6;
    std::vector<std::unique_ptr<RelayCalls>> own;
    for (int t = 0; t < kThreads; ++t) {
        own.push_back(std::make_unique<RelayCalls>(relayChannel(relay.address())));
        // A gRPC channel connects on first use. This call gets that over with, so that connecting
        // does not spread the threads' sign-ins apart in the first round; NOT_FOUND shows that the
        // relay itself answered.
        ASSERT_EQ(own.back()->signIn("nobody@example.com").error_code(), StatusCode::NOT_FOUND)
            << "each client is connected before the rounds";
    }
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // A std::latch cannot be reset, so every round needs a new one. It holds the threads back
        // until all eight have arrived.
        std::latch start(kThreads);
        // Sized before the threads start: each writes only its own element, so no lock is needed,
        // and the results are read after the joins.
        std::vector<grpc::Status> statuses(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is copied because the loop changes it while the threads start; the rest is shared
            // by reference and outlives the joins.
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                statuses[t] = own[t]->signIn("ann@example.com");
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_TRUE(statuses[t].ok()) << statuses[t].error_message();
        }
        const auto code = relay.mailboxCode("ann@example.com");
        ASSERT_TRUE(code);
        // With several codes stored and mailed, the mailed one must match the one the relay kept
        // last. Verifying also uses it up, so the next round does not start with this code
        // pending.
        EXPECT_TRUE(calls.verify("ann@example.com", *code).ok()) << "the mailed code is pending";
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::filesystem::path(relay.dataDir()) / "mailbox")) {
            files.push_back(entry.path().filename().string());
        }
        // Compares the complete listing, so any extra file beside the mailbox entry fails the
        // round.
        EXPECT_EQ(files, std::vector<std::string>{"ann@example.com"});
    }
}

// The mailbox's file writer on its own, as sign-ins would use it without the lock that keeps
// them in turn: writes of one file at the same moment each succeed, the file ends up holding
// one of them whole, and no temporary file is left.
TEST(MailboxWrites, WritesOfOneFileAtTheSameMomentEachLeaveAWholeFile) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("deskhand-writes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "ann@example.com";
    constexpr int kThreads = 8;
    constexpr int kWrites = 25;
    std::latch start(kThreads);
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kWrites; ++i) {
                try {
                    // Each thread writes 4096 copies of its own letter, 'a' to 'h'. A mixture of
                    // two writes would show up as different letters, and a partial one as a wrong
                    // size.
                    relay::writeTextFile(file, std::string(4096, static_cast<char>('a' + t)), true);
                } catch (const std::exception& e) {
                    // An exception that leaves a thread's function ends the process, so it is
                    // caught here and its text kept in the writer's own slot for the main thread
                    // to report.
                    failures[t] = e.what();
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], "") << "writer " << t;
    }
    std::ifstream in(file);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    // Must come before the next check, which calls front(), and that is undefined on an empty
    // string.
    ASSERT_EQ(content.size(), 4096u);
    // Which writer comes last is not fixed, so the content is compared with its own first letter
    // repeated and not with a given one.
    EXPECT_EQ(content, std::string(4096, content.front())) << "one write, whole";
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"ann@example.com"});
    std::filesystem::remove_all(dir);
}

TEST_F(AuthTest, CodesAreSingleUseExpireAndLockAfterFiveWrongTries) {
    relay.addAccount("ann@example.com");
    relay.addAccount("bob@example.com");

    // Wrong code, then the right one; then the used code is gone.
    ASSERT_TRUE(calls.signIn("ann@example.com").ok());
    const std::string code = *relay.mailboxCode("ann@example.com");
    // Chosen to differ from the real code, whatever that is, while still having the form of one.
    const std::string wrong = code == "000000" ? "000001" : "000000";
    // A wrong try does not use up the code: the right one is still accepted three lines below.
    EXPECT_EQ(calls.verify("ann@example.com", wrong).error_code(), StatusCode::INVALID_ARGUMENT);
    EXPECT_EQ(calls.verify("bob@example.com", code).error_code(), StatusCode::INVALID_ARGUMENT)
        << "a code belongs to its address";
    // Spaces around the code are ignored, as may come from copying it out of a mail.
    EXPECT_TRUE(calls.verify("ann@example.com", " " + code + " ").ok());
    EXPECT_EQ(calls.verify("ann@example.com", code).error_code(), StatusCode::INVALID_ARGUMENT);

    // Expired after ten minutes.
    ASSERT_TRUE(calls.signIn("ann@example.com").ok());
    const std::string late = *relay.mailboxCode("ann@example.com");
    // The wait is split to have two codes of different age. After 9 minutes bob signs in, then 61
    // seconds more pass: ann's code is 10 minutes and 1 second old, bob's only 61 seconds.
    relay.advanceClock(std::chrono::minutes(9));
    ASSERT_TRUE(calls.signIn("bob@example.com").ok());
    relay.advanceClock(std::chrono::seconds(61));
    EXPECT_EQ(calls.verify("ann@example.com", late).error_code(), StatusCode::DEADLINE_EXCEEDED);
    EXPECT_EQ(calls.verify("ann@example.com", late).error_code(), StatusCode::DEADLINE_EXCEEDED)
        << "an expired code stays expired, it does not turn into a wrong one";
    EXPECT_TRUE(calls.verify("bob@example.com", *relay.mailboxCode("bob@example.com")).ok())
        << "bob's code is one minute old";

    // Five wrong tries lock the code, even against the right one.
    ASSERT_TRUE(calls.signIn("ann@example.com").ok());
    const std::string locked = *relay.mailboxCode("ann@example.com");
    const std::string other = locked == "111111" ? "222222" : "111111";
    // Uses up exactly the five tries. Each still answers as a wrong code; only the next call, made
    // with the right one, meets the lock.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(calls.verify("ann@example.com", other).error_code(),
                  StatusCode::INVALID_ARGUMENT);
    }
    const auto refused = calls.verify("ann@example.com", locked);
    // A status of its own lets a client tell a locked code, which needs a new sign-in, from a
    // mistyped one.
    EXPECT_EQ(refused.error_code(), StatusCode::RESOURCE_EXHAUSTED);
    EXPECT_FALSE(refused.error_message().empty());
    // A new code works again.
    ASSERT_TRUE(calls.signIn("ann@example.com").ok());
    EXPECT_TRUE(calls.verify("ann@example.com", *relay.mailboxCode("ann@example.com")).ok());

    // Garbage codes are wrong codes.
    ASSERT_TRUE(calls.signIn("bob@example.com").ok());
    // Three tries stay below the limit of five, so each answers as a wrong code and not as a
    // locked one.
    for (const std::string& garbage :
         {std::string(), std::string(10000, '9'), std::string("abc")}) {
        EXPECT_EQ(calls.verify("bob@example.com", garbage).error_code(),
                  StatusCode::INVALID_ARGUMENT);
    }
}

TEST_F(AuthTest, EveryCallWithAMissingOrUnknownTokenAnswersUnauthenticated) {
    // A token that was valid until the sign-out below, so the list also covers one the relay has
    // known.
    const std::string revoked = relay.issueToken("ann@example.com", CLIENT_TYPE_DESKHAND);
    ASSERT_TRUE(calls.signOut(revoked).ok());
    for (const std::string& token :
         {std::string(), std::string("not-a-token"), std::string(600, 'f'), revoked}) {
        SCOPED_TRACE("token of " + std::to_string(token.size()) + " bytes");
        EXPECT_EQ(calls.authedHuman(token).error_code(), StatusCode::UNAUTHENTICATED);
        EXPECT_EQ(calls.signOut(token).error_code(), StatusCode::UNAUTHENTICATED);
        EXPECT_EQ(calls.getConfig(token).error_code(), StatusCode::UNAUTHENTICATED);
        EXPECT_EQ(calls.saveConfig(token, "a: 1").error_code(), StatusCode::UNAUTHENTICATED);
    }
    // And without any authorization metadata.
    auto channel = relayChannel(relay.address());
    // Uses the generated stubs directly, with contexts to which no token is ever added.
    auto auth = veltra::auth::AuthService::NewStub(channel);
    auto keypad = veltra::keypad::KeypadService::NewStub(channel);
    {
        // A grpc::ClientContext serves a single call, so every call here has its own block with a
        // fresh one.
        grpc::ClientContext context;
        veltra::auth::AuthedHumanResponse response;
        EXPECT_EQ(auth->AuthedHuman(&context, {}, &response).error_code(),
                  StatusCode::UNAUTHENTICATED);
    }
    {
        grpc::ClientContext context;
        veltra::auth::SignOutResponse response;
        EXPECT_EQ(auth->SignOut(&context, {}, &response).error_code(), StatusCode::UNAUTHENTICATED);
    }
    {
        grpc::ClientContext context;
        veltra::keypad::GetConfigResponse response;
        EXPECT_EQ(keypad->GetConfig(&context, {}, &response).error_code(),
                  StatusCode::UNAUTHENTICATED);
    }
    {
        grpc::ClientContext context;
        veltra::keypad::SaveConfigResponse response;
        EXPECT_EQ(keypad->SaveConfig(&context, {}, &response).error_code(),
                  StatusCode::UNAUTHENTICATED);
    }
}

// Registration and sign-in need no session, but a stale one they carry is refused all the same;
// without a token, or with a valid one, they are served.
TEST_F(AuthTest, CallsWithoutASessionRefuseAStaleTokenAndServeOthers) {
    const std::string valid = relay.issueToken("bob@example.com", CLIENT_TYPE_DESKHAND);
    const std::string revoked = relay.issueToken("cy@example.com", CLIENT_TYPE_DESKHAND);
    ASSERT_TRUE(calls.signOut(revoked).ok());
    auto auth = veltra::auth::AuthService::NewStub(relayChannel(relay.address()));
    struct Case {
        std::optional<std::string> token;
        StatusCode expected;
    };
    // An empty token counts as none here and is served, whereas calls that need a session refuse
    // it in the test above.
    const Case cases[] = {{std::nullopt, StatusCode::OK},
                          {std::string(), StatusCode::OK},
                          {valid, StatusCode::OK},
                          {std::string("not-a-token"), StatusCode::UNAUTHENTICATED},
                          {revoked, StatusCode::UNAUTHENTICATED}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token ? "token of " + std::to_string(c.token->size()) + " bytes"
                             : std::string("no token"));
        // A new address for each case, new1 to new5, because the one before is registered by the
        // time its case ends.
        const std::string email = "new" + std::to_string(++n) + "@example.com";
        // Makes a fresh context for every call, as one cannot be used twice. It comes in a
        // unique_ptr because contexts can be neither copied nor moved; the temporary lives until
        // the blocking call it is passed to has returned.
        auto context = [&] {
            auto context = std::make_unique<grpc::ClientContext>();
            if (c.token) {
                withToken(*context, *c.token);
            }
            return context;
        };
        veltra::auth::RegisterRequest registration;
        registration.set_email(email);
        registration.set_display_name("New");
        veltra::auth::RegisterResponse registered;
        EXPECT_EQ(auth->Register(context().get(), registration, &registered).error_code(),
                  c.expected);
        if (c.expected != StatusCode::OK) {
            // Also sets up the next step: after a refusal the account is registered without the
            // stale token, so sign-in has an account to work with and can fail only over the
            // token.
            ASSERT_TRUE(calls.registerAccount(email).ok()) << "a refused call registers nothing";
        }
        veltra::auth::SignInRequest signIn;
        signIn.set_email(email);
        signIn.set_client_type(CLIENT_TYPE_DESKHAND);
        veltra::auth::SignInResponse signedInResponse;
        EXPECT_EQ(auth->SignIn(context().get(), signIn, &signedInResponse).error_code(),
                  c.expected);
        if (c.expected != StatusCode::OK) {
            EXPECT_FALSE(relay.mailboxCode(email)) << "a refused sign-in mails no code";
            // Signs in properly after the refusal, so that a real code is waiting for the
            // verification below.
            ASSERT_TRUE(calls.signIn(email, CLIENT_TYPE_DESKHAND).ok());
        }
        const auto code = relay.mailboxCode(email);
        ASSERT_TRUE(code);
        veltra::auth::SignInVerifyRequest verify;
        verify.set_email(email);
        verify.set_code(*code);
        veltra::auth::SignInVerifyResponse verified;
        // The code is right in all cases, so a refusal here can only come from the token in the
        // metadata.
        EXPECT_EQ(auth->SignInVerify(context().get(), verify, &verified).error_code(), c.expected);
        // A session token comes back exactly when the call was served; a refused one leaves the
        // response empty.
        EXPECT_EQ(verified.token().empty(), c.expected != StatusCode::OK);
    }
}

// Opens two sessions for one account, one per client type, and ends the first.
TEST_F(AuthTest, SignOutEndsOnlyThatSession) {
    const std::string first = signedIn("ann@example.com");
    ASSERT_TRUE(calls.signIn("ann@example.com", CLIENT_TYPE_KEYPAD).ok());
    veltra::auth::SignInVerifyResponse keypad;
    ASSERT_TRUE(
        calls.verify("ann@example.com", *relay.mailboxCode("ann@example.com"), &keypad).ok());
    EXPECT_NE(first, keypad.token());

    ASSERT_TRUE(calls.signOut(first).ok());
    EXPECT_EQ(calls.authedHuman(first).error_code(), StatusCode::UNAUTHENTICATED);
    // The session is gone for signing out too: a repeated sign-out is refused and does not quietly
    // succeed.
    EXPECT_EQ(calls.signOut(first).error_code(), StatusCode::UNAUTHENTICATED);
    veltra::auth::AuthedHuman human;
    ASSERT_TRUE(calls.authedHuman(keypad.token(), &human).ok());
    // The client type shows that the answer belongs to the keypad's session and not to the one
    // that was ended.
    EXPECT_EQ(human.client_type(), CLIENT_TYPE_KEYPAD);
}

TEST_F(AuthTest, TokensAndCodesAreNeverStoredInTheClear) {
    const std::string token = signedIn("ann@example.com");
    // The helper has already used up its own code, so another sign-in is needed to have a pending
    // one to search for.
    ASSERT_TRUE(calls.signIn("ann@example.com").ok());
    const std::string pending = *relay.mailboxCode("ann@example.com");
    std::string bytes;
    for (const auto& entry : std::filesystem::directory_iterator(relay.dataDir())) {
        // rfind with position 0 tests for a prefix, so files kept beside the database under a
        // longer name, such as a journal, are searched as well.
        if (entry.path().filename().string().rfind("relay.db", 0) == 0) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            bytes += content.str();
        }
    }
    // Without this, the two searches below would pass on nothing at all.
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.find(token), std::string::npos);
    EXPECT_EQ(bytes.find(pending), std::string::npos);
    // The address is expected in plain text. Finding it shows that the search works on real
    // content, which gives the two misses above their meaning.
    EXPECT_NE(bytes.find("ann@example.com"), std::string::npos) << "the database was read";
}

}  // namespace
}  // namespace deskhand::testing
