// The deskhand-relay and keypad-sim programs, run as separate processes: the listening line,
// persistence across a restart of the process, fault injection from the command line, and the
// keypad simulator against a Deskhand-side client written with the generated stubs.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tests/tools/relay/relay_clients.h"
#include "tools/relay/certificates.h"

namespace deskhand::testing {
namespace {

using grpc::StatusCode;
namespace fs = std::filesystem;

// Starts from this process's own environment and overrides one variable, so a child keeps every
// other setting of the test run. A QProcess reads it at start, so it has to be set before start().
QProcessEnvironment childEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // gRPC's c-ares resolver leaves allocations that LeakSanitizer would report at exit.
    env.insert("GRPC_DNS_RESOLVER", "native");
    return env;
}

// A file that cannot be opened gives an empty string, not an error. A missing ca.pem therefore
// shows up only later, as an empty authority handed to relayChannel().
std::string readText(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A deskhand-relay process on a data directory.
class RelayProcess {
public:
    // The default port 0 lets the system pick a free port, so tests can run side by side; the real
    // port comes from the line the relay prints. The constructor cannot report a failure itself:
    // m_port just stays 0, which is why tests check port() before anything else.
    explicit RelayProcess(const std::string& dataDir, const std::string& listen = "127.0.0.1:0")
        : m_dataDir(dataDir) {
        m_process.setProcessEnvironment(childEnvironment());
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start(DESKHAND_RELAY_EXE, {"--listen", QString::fromStdString(listen), "--data",
                                             QString::fromStdString(dataDir)});
        if (!m_process.waitForStarted(20000)) {
            return;
        }
        // Output can arrive in pieces, so one ready signal does not mean a whole line. The loop
        // goes on until a line is complete, and gives up when nothing comes for 20 seconds or the
        // process ends.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(20000)) {
        }
        m_firstLine = m_process.readLine().trimmed().toStdString();
        const std::string prefix = "listening on 127.0.0.1:";
        if (m_firstLine.rfind(prefix, 0) == 0) {
            m_port = std::stoi(m_firstLine.substr(prefix.size()));
        }
    }

    // Ends the child even when a failed ASSERT leaves the test early, so no relay keeps the data
    // directory or the port.
    ~RelayProcess() { stop(); }

    // SIGTERM and wait; returns the exit code.
    int stop() {
        // The state check makes a second stop() harmless: a test may stop the relay itself, and
        // the destructor then finds it not running and only reads the exit code again.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(20000);
        }
        return m_process.exitCode();
    }

    const std::string& firstLine() const { return m_firstLine; }
    // Whether the process prints the text after its first line (waits for it).
    bool printed(const std::string& text) {
        // The search covers everything gathered so far, because the text may be split over two
        // reads or may have been read during an earlier call. Buffered output is taken before
        // waiting, since waitForReadyRead() reports new data only and would miss what came in
        // together with the first line. The 20 seconds limit each silence, not the whole call.
        while (m_output.find(text) == std::string::npos) {
            m_output += m_process.readAllStandardOutput().toStdString();
            if (m_output.find(text) == std::string::npos && !m_process.waitForReadyRead(20000)) {
                return false;
            }
        }
        return true;
    }
    const std::string& output() const { return m_output; }
    int port() const { return m_port; }
    std::string address() const { return "localhost:" + std::to_string(m_port); }
    // Reads the file afresh on each call, so the restart test can compare the authority before and
    // after.
    std::string ca() const { return readText(fs::path(m_dataDir) / "ca.pem"); }
    std::shared_ptr<grpc::Channel> channel() const { return relayChannel(address(), ca()); }
    // The mailbox is a directory with one file per address, whose first line is the code. A
    // missing file and an empty first line both give nullopt, so a caller that dereferences the
    // result must know that a code was mailed.
    std::optional<std::string> mailboxCode(const std::string& email) const {
        std::ifstream in(fs::path(m_dataDir) / "mailbox" / email);
        std::string line;
        if (!std::getline(in, line) || line.empty()) {
            return std::nullopt;
        }
        return line;
    }

private:
    std::string m_dataDir;
    QProcess m_process;
    std::string m_firstLine;
    std::string m_output;
    // 0 means that the relay never reported a port.
    int m_port = 0;
};

struct ProgramRun {
    // -1 stands for a program that did not start or that crashed, so it cannot be mistaken for one
    // of the exit codes the tests expect.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end and collects both outputs. QProcess keeps reading the pipes while it
// waits, so a child with much to print does not block on a full pipe.
ProgramRun runProgram(const QString& program, const QStringList& args,
                      const std::string& input = {}) {
    QProcess process;
    process.setProcessEnvironment(childEnvironment());
    process.start(program, args);
    if (!process.waitForStarted(20000)) {
        return {};
    }
    if (!input.empty()) {
        process.write(input.data(), static_cast<qint64>(input.size()));
        process.waitForBytesWritten(20000);
    }
    // Closing the input gives the child an end of file; a program that reads its input would
    // otherwise wait until the timeout.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    // exitCode() means something only after a normal exit, so a crash is mapped to -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

// Runs the relay's own executable with its "fault" command. The running relay is found through the
// data directory alone; no address is passed. The command has finished when this returns, so
// callers check its exit code and then make the call that the fault should hit.
ProgramRun fault(const std::string& dataDir, const QStringList& args) {
    return runProgram(DESKHAND_RELAY_EXE,
                      QStringList{"fault", "--data", QString::fromStdString(dataDir)} + args);
}

// Signs in with the generated stubs and returns the token.
std::string signIn(RelayCalls& calls, const RelayProcess& relay, const std::string& email,
                   veltra::auth::ClientType type) {
    // An address that is registered already is fine, which lets tests sign in to an account that
    // another client, such as the simulator, has created.
    const auto registered = calls.registerAccount(email);
    EXPECT_TRUE(registered.ok() || registered.error_code() == StatusCode::ALREADY_EXISTS);
    // The order matters: signIn() has the code mailed, the mailbox is read after that, and
    // verify() trades the code for a token. Without a code the empty string makes verify() fail as
    // a test failure instead of a crash. These are EXPECTs, so after a failure the caller gets an
    // empty token.
    EXPECT_TRUE(calls.signIn(email, type).ok());
    veltra::auth::SignInVerifyResponse response;
    EXPECT_TRUE(calls.verify(email, relay.mailboxCode(email).value_or(""), &response).ok());
    return response.token();
}

// The relay gets a subdirectory that does not exist yet, and tests put other paths beside it; all
// of them go away with the temporary directory. `temp` must stay declared before `dataDir`, whose
// initializer uses it.
class ToolsTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    std::string dataDir = (fs::path(temp.path().toStdString()) / "relay-data").string();
};

TEST_F(ToolsTest, RelayPrintsItsAddressAndRefusesASecondInstanceOnTheSameData) {
    RelayProcess relay(dataDir);
    ASSERT_GT(relay.port(), 0) << relay.firstLine();
    EXPECT_EQ(relay.firstLine(), "listening on 127.0.0.1:" + std::to_string(relay.port()));
    EXPECT_TRUE(fs::exists(fs::path(dataDir) / "ca.pem"));
    EXPECT_TRUE(fs::exists(fs::path(dataDir) / "relay.db"));

    // No --listen here, and the message checked is about the data directory: this run must be
    // refused for sharing data with the first relay, not for a port.
    const ProgramRun second =
        runProgram(DESKHAND_RELAY_EXE, {"--data", QString::fromStdString(dataDir)});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("another relay"), std::string::npos) << second.err;

    // Exit code 64 is the conventional one for wrong usage, as opposed to 1 for a relay that was
    // called correctly but could not run.
    const ProgramRun noData = runProgram(DESKHAND_RELAY_EXE, {"--listen", "127.0.0.1:0"});
    EXPECT_EQ(noData.exitCode, 64);
    // In turn: a port above 65535, no port, no colon at all, an empty port, an empty host, an IPv6
    // address without brackets (where the host ends is unclear), a negative port, and a port with
    // a letter after it.
    for (const char* bad : {"127.0.0.1:99999", "127.0.0.1", "garbage", "127.0.0.1:", ":0", "::1:0",
                            "127.0.0.1:-1", "127.0.0.1:8x"}) {
        const ProgramRun run =
            runProgram(DESKHAND_RELAY_EXE,
                       {"--listen", bad, "--data", QString::fromStdString(dataDir + "-unused")});
        EXPECT_EQ(run.exitCode, 64) << bad;
        EXPECT_NE(run.err.find("--listen needs HOST:PORT"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(dataDir + "-unused")) << "nothing is created for bad arguments";
    // The certificate names 127.0.0.1 as well as localhost.
    RelayCalls byAddress(relayChannel("127.0.0.1:" + std::to_string(relay.port()), relay.ca()));
    EXPECT_EQ(byAddress.authedHuman("no-such-token").error_code(), StatusCode::UNAUTHENTICATED);
    // A data directory of its own gets this run past the check for a second instance, so the port
    // is the only thing in conflict.
    const ProgramRun busy =
        runProgram(DESKHAND_RELAY_EXE,
                   {"--listen", QString::fromStdString("127.0.0.1:" + std::to_string(relay.port())),
                    "--data", QString::fromStdString(dataDir + "-other")});
    EXPECT_EQ(busy.exitCode, 1) << "a port in use is an error";
    EXPECT_NE(busy.err.find("cannot listen"), std::string::npos) << busy.err;
    // Stopping by SIGTERM is an orderly end and must give 0, not the status of a killed process.
    EXPECT_EQ(relay.stop(), 0);
}

TEST_F(ToolsTest, DataSurviveARestartOfTheProcess) {
    std::string token;
    int port = 0;
    std::string ca;
    {
        RelayProcess relay(dataDir);
        ASSERT_GT(relay.port(), 0) << relay.firstLine();
        port = relay.port();
        ca = relay.ca();
        RelayCalls calls(relay.channel());
        token = signIn(calls, relay, "ann@example.com", veltra::auth::CLIENT_TYPE_DESKHAND);
        ASSERT_TRUE(calls.saveConfig(token, "grid: [3, 4]\n").ok());
        // An open stream is told why it ends; the idle connection of `calls` stays open.
        StreamClient stream(relay.channel(), token, "test-mac");
        // Waiting for the first update makes sure the relay has opened the stream before it is
        // stopped; otherwise there might be nothing to end.
        ASSERT_TRUE(stream.next());
        EXPECT_EQ(relay.stop(), 0);
        const auto end = stream.waitForEnd();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->error_code(), StatusCode::UNAVAILABLE);
        // The text matters as much as the code: a connection that simply breaks also gives
        // UNAVAILABLE, but without the relay's own words.
        EXPECT_EQ(end->error_message(), "The relay is shutting down");
    }
    // Asks for the same port as before, which is free because stop() has waited for the first
    // process to end.
    RelayProcess relay(dataDir, "127.0.0.1:" + std::to_string(port));
    ASSERT_EQ(relay.port(), port) << relay.firstLine();
    EXPECT_EQ(relay.ca(), ca) << "the authority is kept";
    RelayCalls calls(relay.channel());
    std::string yaml;
    // The token from before the restart is used without a new sign-in, so this checks the stored
    // session as well as the stored configuration.
    ASSERT_TRUE(calls.getConfig(token, &yaml).ok());
    EXPECT_EQ(yaml, "grid: [3, 4]\n");
    veltra::auth::AuthedHuman human;
    ASSERT_TRUE(calls.authedHuman(token, &human).ok());
    EXPECT_EQ(human.email(), "ann@example.com");
}

TEST_F(ToolsTest, FaultsCanBeInjectedIntoARunningRelay) {
    RelayProcess relay(dataDir);
    ASSERT_GT(relay.port(), 0) << relay.firstLine();
    RelayCalls calls(relay.channel());
    const std::string token =
        signIn(calls, relay, "ann@example.com", veltra::auth::CLIENT_TYPE_DESKHAND);

    // The mailed code is printed on the console too.
    const std::string mailed = *relay.mailboxCode("ann@example.com");
    // Console output reaches the test some time after the call returns, so printed() waits for it.
    // The newline at the end of the text makes sure the whole code is compared and not just its
    // beginning.
    EXPECT_TRUE(relay.printed("mail to ann@example.com: your Deskhand code is " + mailed + "\n"))
        << relay.output();

    // "fail-next" hits one call only: the first saveConfig() fails with the given status and text,
    // the second succeeds. The method is named here without its service and the status by its
    // name.
    ProgramRun run = fault(dataDir, {"fail-next", "SaveConfig", "UNAVAILABLE", "maintenance"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto failed = calls.saveConfig(token, "a: 1");
    EXPECT_EQ(failed.error_code(), StatusCode::UNAVAILABLE);
    EXPECT_EQ(failed.error_message(), "maintenance");
    EXPECT_TRUE(calls.saveConfig(token, "a: 1").ok());

    // This form gives the full method path and the status as a number, 13 being INTERNAL. Two
    // calls show that the fault stays until "clear" removes it.
    ASSERT_EQ(
        fault(dataDir, {"fail-always", "/veltra.auth.AuthService/AuthedHuman", "13"}).exitCode, 0);
    EXPECT_EQ(calls.authedHuman(token).error_code(), StatusCode::INTERNAL);
    EXPECT_EQ(calls.authedHuman(token).error_code(), StatusCode::INTERNAL);
    ASSERT_EQ(fault(dataDir, {"clear"}).exitCode, 0);
    EXPECT_TRUE(calls.authedHuman(token).ok());

    // A delayed reply misses a short deadline; delay 0 removes the delay.
    ASSERT_EQ(fault(dataDir, {"delay", "GetConfig", "400"}).exitCode, 0);
    auto keypadStub = veltra::keypad::KeypadService::NewStub(relay.channel());
    {
        // A ClientContext serves a single call, hence a new one in each block. The 50 ms deadline
        // runs out well before the 400 ms delay.
        grpc::ClientContext context;
        withToken(context, token);
        withDeadline(context, std::chrono::milliseconds(50));
        veltra::keypad::GetConfigResponse response;
        EXPECT_EQ(keypadStub->GetConfig(&context, {}, &response).error_code(),
                  StatusCode::DEADLINE_EXCEEDED);
    }
    ASSERT_EQ(fault(dataDir, {"delay", "GetConfig", "0"}).exitCode, 0);
    {
        grpc::ClientContext context;
        withToken(context, token);
        withDeadline(context);
        veltra::keypad::GetConfigResponse response;
        EXPECT_TRUE(keypadStub->GetConfig(&context, {}, &response).ok());
    }

    // end-streams ends the open streams normally.
    {
        StreamClient ended(relay.channel(), token, "ended-mac");
        ASSERT_TRUE(ended.next());
        ASSERT_EQ(fault(dataDir, {"end-streams"}).exitCode, 0);
        const auto end = ended.waitForEnd();
        ASSERT_TRUE(end);
        // An OK status is what sets "end-streams" apart from "fail-streams" below.
        EXPECT_TRUE(end->ok()) << end->error_message();
    }

    StreamClient stream(relay.channel(), token, "test-mac");
    // Takes the client update that opens the stream, so that the next message read is the pushed
    // error.
    ASSERT_TRUE(stream.next());
    run = fault(dataDir, {"status"});
    EXPECT_EQ(run.exitCode, 0);
    // The count of 1 also shows that "ended-mac" from the block above is no longer counted.
    EXPECT_NE(run.out.find("open streams: 1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("test-mac"), std::string::npos) << run.out;
    ASSERT_EQ(fault(dataDir, {"push-error", "degraded"}).exitCode, 0);
    const auto error = stream.next();
    ASSERT_TRUE(error && error->has_error());
    EXPECT_EQ(error->error(), "degraded");
    ASSERT_EQ(fault(dataDir, {"fail-streams", "14", "going down"}).exitCode, 0);
    const auto end = stream.waitForEnd();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->error_code(), StatusCode::UNAVAILABLE);
    EXPECT_EQ(end->error_message(), "going down");

    // Codes expire when the relay's clock moves past ten minutes.
    ASSERT_TRUE(calls.signIn("ann@example.com").ok());
    const std::string code = *relay.mailboxCode("ann@example.com");
    // The limit is 600 seconds, so 601 is just past it. The right code is then sent, so the
    // refusal can only be about its age.
    ASSERT_EQ(fault(dataDir, {"advance-clock", "601"}).exitCode, 0);
    EXPECT_EQ(calls.verify("ann@example.com", code).error_code(), StatusCode::DEADLINE_EXCEEDED);

    // Bad input to the command.
    EXPECT_EQ(fault(dataDir, {"fail-next", "Nope", "14"}).exitCode, 1);
    EXPECT_EQ(fault(dataDir, {"fail-next", "SaveConfig", "OK"}).exitCode, 64);
    EXPECT_EQ(fault(dataDir, {"fail-next", "SaveConfig", "99"}).exitCode, 64);
    EXPECT_EQ(fault(dataDir, {"explode"}).exitCode, 64);
    relay.stop();
    run = fault(dataDir, {"clear"});
    // 69 is the conventional exit code for an unavailable service, distinct from bad arguments
    // (64) and a failed command (1).
    EXPECT_EQ(run.exitCode, 69);
    EXPECT_NE(run.err.find("no relay is running"), std::string::npos) << run.err;
}

// A Deskhand-side client on the relay, written against the generated stubs.
class ToolsKeypadTest : public ToolsTest {
protected:
    // The steps build on each other: the channel needs the port and ca.pem of the running relay,
    // and signIn() needs its mailbox. If the port check fails, SetUp() returns early and
    // GoogleTest skips the test body, so no test uses the null pointers.
    void SetUp() override {
        relay = std::make_unique<RelayProcess>(dataDir);
        ASSERT_GT(relay->port(), 0) << relay->firstLine();
        calls = std::make_unique<RelayCalls>(relay->channel());
        macToken = signIn(*calls, *relay, "kim@example.com", veltra::auth::CLIENT_TYPE_DESKHAND);
        caFile = (fs::path(dataDir) / "ca.pem").string();
    }

    // Tests depend on this order: args[3] is the authority file and args[5] the address, and both
    // are overwritten by index. `extra` comes last, so that an option repeated there, such as
    // --timeout 0.5, takes effect over the 20 given here.
    QStringList keypadArgs(const QStringList& extra = {}) const {
        return QStringList{"--relay",   QString::fromStdString(relay->address()),
                           "--ca",      QString::fromStdString(caFile),
                           "--email",   "kim@example.com",
                           "--mailbox", QString::fromStdString(dataDir),
                           "--timeout", "20"} +
               extra;
    }

    // Starts keypad-sim reading commands from its input and waits until the Mac's stream sees
    // it connect.
    ::testing::AssertionResult startInteractive(QProcess& sim, StreamClient& mac) {
        sim.setProcessEnvironment(childEnvironment());
        sim.start(KEYPAD_SIM_EXE, keypadArgs());
        if (!sim.waitForStarted(20000)) {
            return ::testing::AssertionFailure() << "keypad-sim did not start";
        }
        // Updates about other clients are read and dropped. The one about keypad-sim is consumed
        // too, so a test does not meet it again on the Mac's stream.
        while (const auto update = mac.nextUpdate()) {
            if (update->client().hostname() == "keypad-sim") {
                return ::testing::AssertionSuccess();
            }
        }
        return ::testing::AssertionFailure() << "keypad-sim never reached the stream";
    }

    // Waits for a command from the keypad, skipping updates.
    std::optional<veltra::messenger::Message> nextCommand(StreamClient& mac) {
        // Error messages are dropped as well as updates. The updates are not lost entirely: the
        // hostnames of listed keypads go into keypadsSeen. The result is empty once next() yields
        // nothing.
        while (auto message = mac.next()) {
            if (message->has_client_message()) {
                return message->client_message();
            }
            if (message->has_client_update()) {
                for (const auto& client : message->client_update().all_clients()) {
                    if (client.type() == veltra::messenger::CLIENT_TYPE_KEYPAD) {
                        keypadsSeen.insert(client.hostname());
                    }
                }
            }
        }
        return std::nullopt;
    }

    // Filled by nextCommand() alone; updates read directly or by startInteractive() leave no mark
    // here.
    std::set<std::string> keypadsSeen;

    // Members are destroyed in reverse order, so `calls` goes before the relay it talks to, and
    // both go before the temporary directory of the base class.
    std::unique_ptr<RelayProcess> relay;
    std::unique_ptr<RelayCalls> calls;
    std::string macToken;
    std::string caFile;
};

TEST_F(ToolsKeypadTest, SendPrintsTheReplyAndExitsByItsOutcome) {
    StreamClient mac(relay->channel(), macToken, "kims-mac");
    ASSERT_TRUE(mac.next());

    struct Case {
        std::string reply;
        int exitCode;
    };
    // Each case is a new run of the simulator. Its exit code follows the "success" field of the
    // reply: 0 for true, 1 for false.
    for (const Case& c : {Case{R"({"success":true})", 0},
                          Case{R"({"success":false,"error":"Missing url parameter"})", 1}}) {
        QProcess sim;
        sim.setProcessEnvironment(childEnvironment());
        sim.start(KEYPAD_SIM_EXE, keypadArgs({"send", R"({"type":"keypress","key":"cmd+c"})"}));
        ASSERT_TRUE(sim.waitForStarted(20000));
        const auto command = nextCommand(mac);
        ASSERT_TRUE(command);
        EXPECT_EQ(command->payload(), R"({"type":"keypress","key":"cmd+c"})");
        EXPECT_EQ(command->from_hostname(), "keypad-sim");
        EXPECT_EQ(command->to_hostname(), "kims-mac");
        // The answer goes back to the sender under the command's own message identifier.
        ASSERT_TRUE(mac.send(command->from_hostname(), c.reply, command->message_id()));
        ASSERT_TRUE(sim.waitForFinished(60000));
        EXPECT_EQ(sim.exitCode(), c.exitCode) << sim.readAllStandardError().toStdString();
        // The output must be the reply and a newline and nothing more, so that a script can use
        // it; anything else belongs on the error output.
        EXPECT_EQ(sim.readAllStandardOutput().toStdString(), c.reply + "\n");
    }

    // The simulator signed in as a keypad client: it was listed as one.
    EXPECT_EQ(keypadsSeen, std::set<std::string>{"keypad-sim"});
}

TEST_F(ToolsKeypadTest, SendWithoutAReplyOrWithoutADeskhandClientTimesOut) {
    // A new address is registered first, with the given display name.
    QStringList args = keypadArgs({"--name", "Phone Sim", "--timeout", "0.5", "send", "{}"});
    // Index 5 is the value after --email.
    args[5] = "new@example.com";
    ProgramRun run = runProgram(KEYPAD_SIM_EXE, args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("registered new@example.com"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("no Deskhand client is connected for new@example.com"),
              std::string::npos)
        << run.err;
    // The simulator has registered this address already, so signIn() meets ALREADY_EXISTS and
    // carries on. The display name read below is thus the one the simulator gave.
    const std::string newToken =
        signIn(*calls, *relay, "new@example.com", veltra::auth::CLIENT_TYPE_DESKHAND);
    veltra::auth::AuthedHuman human;
    ASSERT_TRUE(calls->authedHuman(newToken, &human).ok());
    EXPECT_EQ(human.display_name(), "Phone Sim");

    // The command reaches the Deskhand client, which does not answer.
    StreamClient mac(relay->channel(), macToken, "kims-mac");
    ASSERT_TRUE(mac.next());
    QProcess sim;
    sim.setProcessEnvironment(childEnvironment());
    sim.start(KEYPAD_SIM_EXE, keypadArgs({"--timeout", "0.5", "send", "{}"}));
    ASSERT_TRUE(sim.waitForStarted(20000));
    const auto command = nextCommand(mac);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->payload(), "{}");
    ASSERT_TRUE(sim.waitForFinished(60000));
    // 2 means that no answer came, as opposed to 1 for an answer that reports a failure.
    EXPECT_EQ(sim.exitCode(), 2);
    const std::string err = sim.readAllStandardError().toStdString();
    EXPECT_NE(err.find("no reply from kims-mac within 0.5 s"), std::string::npos) << err;

    // An address the relay does not know gets its error text.
    run = runProgram(KEYPAD_SIM_EXE, keypadArgs({"--to", "nobody", "send", "{}"}));
    // The Mac is still connected here, so the failure is about the address given with --to and not
    // about a missing Deskhand client.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("relay error: No connected client with hostname \"nobody\""),
              std::string::npos)
        << run.err;

    // Bad timeouts are bad arguments.
    for (const char* bad : {"0", "-1", "abc", "1e3", "100000"}) {
        // 0 and -1 are not positive, "abc" is no number, "1e3" is refused for its exponent form,
        // and 100000 is too large.
        EXPECT_EQ(runProgram(KEYPAD_SIM_EXE, keypadArgs({"--timeout", bad, "send", "{}"})).exitCode,
                  64)
            << bad;
    }
}

TEST_F(ToolsKeypadTest, ClearErrorsForADownRelayAnUntrustedCertificateAndARejectedSignIn) {
    // An authority the relay's certificate does not come from.
    const auto otherCa = fs::path(temp.path().toStdString()) / "other-ca.pem";
    // A valid authority, but a different one: the file loads, and it is the relay's certificate
    // that fails the check against it.
    relay::writeTextFile(otherCa, relay::createCertificateAuthority("Someone else").certificate);
    QStringList args = keypadArgs({"send", "{}"});
    args[3] = QString::fromStdString(otherCa.string());
    ProgramRun run = runProgram(KEYPAD_SIM_EXE, args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("not trusted"), std::string::npos) << run.err;

    // This fault is never cleared. The runs after it still show their own errors, because they
    // fail before a code is verified: first on the authority file, then on a relay that is gone.
    ASSERT_EQ(
        fault(dataDir, {"fail-always", "SignInVerify", "INVALID_ARGUMENT", "Wrong code"}).exitCode,
        0);
    run = runProgram(KEYPAD_SIM_EXE, keypadArgs({"send", "{}"}));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("sign-in rejected: Wrong code"), std::string::npos) << run.err;

    run = runProgram(KEYPAD_SIM_EXE, keypadArgs({"--ca", "/nonexistent/ca.pem", "send", "{}"}));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("/nonexistent/ca.pem"), std::string::npos) << run.err;

    const std::string address = relay->address();
    relay->stop();
    run = runProgram(KEYPAD_SIM_EXE, keypadArgs({"send", "{}"}));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("cannot reach the relay at " + address), std::string::npos) << run.err;

    // Only --relay is given, so this must end as bad arguments (64) and not as an unreachable
    // relay (2).
    EXPECT_EQ(runProgram(KEYPAD_SIM_EXE, {"--relay", "localhost:1"}).exitCode, 64);
}

TEST_F(ToolsKeypadTest, WithoutAMailboxTheCodeIsAskedForOnTheTerminal) {
    StreamClient mac(relay->channel(), macToken, "kims-mac");
    ASSERT_TRUE(mac.next());
    QStringList args = keypadArgs({"send", R"({"type":"get_running_apps"})"});
    // The value has to go first, as it is found through the option before it: with --mailbox at
    // index 6, index 7 is removed, then the option itself.
    args.removeAt(args.indexOf("--mailbox") + 1);
    args.removeAll("--mailbox");

    struct Case {
        bool rightCode;
        int exitCode;
    };
    for (const Case c : {Case{false, 2}, Case{true, 0}}) {
        SCOPED_TRACE(c.rightCode ? "right code" : "wrong code");
        QProcess sim;
        sim.setProcessEnvironment(childEnvironment());
        // waitForReadyRead() watches the current read channel only, and the prompt is written to
        // the error output.
        sim.setReadChannel(QProcess::StandardError);
        sim.start(KEYPAD_SIM_EXE, args);
        ASSERT_TRUE(sim.waitForStarted(20000));
        std::string prompt;
        // The prompt waits for input on its own line, so the loop looks for its text instead of a
        // complete line.
        while (prompt.find("Enter the code: ") == std::string::npos &&
               sim.waitForReadyRead(20000)) {
            prompt += sim.readAllStandardError().toStdString();
        }
        ASSERT_NE(prompt.find("A code was sent to kim@example.com."), std::string::npos) << prompt;
        // The code is read only after the prompt has announced it. Read earlier, the mailbox could
        // still hold the code from SetUp().
        const std::string code = relay->mailboxCode("kim@example.com").value_or("");
        // The wrong code must really differ: if the mailed one happens to be "000000", "000001" is
        // typed, otherwise "000000".
        const std::string typed = c.rightCode ? code : (code == "000000" ? "000001" : "000000");
        sim.write((typed + "\n").c_str());
        ASSERT_TRUE(sim.waitForBytesWritten(20000));
        if (c.rightCode) {
            const auto command = nextCommand(mac);
            ASSERT_TRUE(command);
            ASSERT_TRUE(mac.send(command->from_hostname(), R"({"success":true,"apps":[]})",
                                 command->message_id()));
        }
        ASSERT_TRUE(sim.waitForFinished(60000));
        EXPECT_EQ(sim.exitCode(), c.exitCode);
        // Reading removes the text from the process, so the part gathered while waiting is put
        // back in front. The 3 in the message below is INVALID_ARGUMENT.
        const std::string err = prompt + sim.readAllStandardError().toStdString();
        if (!c.rightCode) {
            EXPECT_NE(err.find("sign-in rejected: Wrong code (status 3)"), std::string::npos)
                << err;
        }
    }
}

TEST_F(ToolsKeypadTest, InteractiveModePrintsEveryEventAsOneJsonLine) {
    StreamClient mac(relay->channel(), macToken, "kims-mac");
    ASSERT_TRUE(mac.next());
    QProcess sim;
    ASSERT_TRUE(startInteractive(sim, mac));
    // The keypad is on the stream: send it two commands through stdin.
    sim.write("{\"type\":\"get_running_apps\"}\n\n{\"type\":\"open\",\"uri\":\"~\"}\n");
    ASSERT_TRUE(sim.waitForBytesWritten(20000));
    for (const std::string reply :
         {R"({"success":true,"apps":[]})", R"({"success":false,"error":"boom"})"}) {
        const auto command = nextCommand(mac);
        ASSERT_TRUE(command);
        ASSERT_TRUE(mac.send("keypad-sim", reply, command->message_id()));
    }
    // Sent without a command to answer: the simulator must print such a message as well as the
    // replies.
    ASSERT_TRUE(mac.send("keypad-sim", R"({"type":"active_app_changed","bundleId":null})", "99"));
    // Close the input once the update is printed, so that it cannot race the end of the stream.
    std::string printed;
    while (printed.find("active_app_changed") == std::string::npos && sim.waitForReadyRead(20000)) {
        printed += sim.readAllStandardOutput().toStdString();
    }
    sim.closeWriteChannel();
    ASSERT_TRUE(sim.waitForFinished(60000));
    // The result is 0 although one reply reported a failure: unlike "send", interactive mode does
    // not turn replies into its exit code.
    EXPECT_EQ(sim.exitCode(), 0) << sim.readAllStandardError().toStdString();
    printed += sim.readAllStandardOutput().toStdString();

    std::vector<nlohmann::json> lines;
    std::istringstream out(printed);
    for (std::string line; std::getline(out, line);) {
        // With exceptions turned off, a bad line gives a discarded value, so the check below can
        // show the line.
        const auto json = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(json.is_discarded()) << line;
        lines.push_back(json);
    }
    // Only a lower bound, since the number of client updates is left open; the count of payloads
    // below is exact. It also protects front() and back() from an empty list.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front()["event"], "clientUpdate");
    std::vector<nlohmann::json> payloads;
    for (const auto& line : lines) {
        if (line["event"] == "message") {
            EXPECT_EQ(line["from"], "kims-mac");
            payloads.push_back(line["payload"]);
        }
    }
    ASSERT_EQ(payloads.size(), 3u);
    // The payload is part of the JSON line as an object, not as quoted text, so its fields can be
    // read directly.
    EXPECT_EQ(payloads[0]["apps"], nlohmann::json::array());
    EXPECT_EQ(payloads[1]["error"], "boom");
    EXPECT_EQ(payloads[2]["type"], "active_app_changed");
    EXPECT_EQ(lines.back()["event"], "end");
}

TEST_F(ToolsKeypadTest, InteractiveModeEndsWithTheStreamsFailure) {
    StreamClient mac(relay->channel(), macToken, "kims-mac");
    ASSERT_TRUE(mac.next());
    QProcess sim;
    ASSERT_TRUE(startInteractive(sim, mac));
    // The simulator's input stays open throughout, so it is the failed stream alone that makes it
    // exit.
    ASSERT_EQ(fault(dataDir, {"fail-streams", "UNAVAILABLE", "going away"}).exitCode, 0);
    ASSERT_TRUE(sim.waitForFinished(60000));
    EXPECT_EQ(sim.exitCode(), 2);
    std::string last;
    std::istringstream out(sim.readAllStandardOutput().toStdString());
    for (std::string line; std::getline(out, line);) {
        // Keeps the last line only; whatever was printed before the end does not matter here.
        last = line;
    }
    const auto end = nlohmann::json::parse(last, nullptr, false);
    ASSERT_FALSE(end.is_discarded()) << last;
    EXPECT_EQ(end["event"], "end");
    // The status was given by name and is printed as its number: UNAVAILABLE is 14.
    EXPECT_EQ(end["code"], 14);
    EXPECT_EQ(end["message"], "going away");
}

}  // namespace
}  // namespace deskhand::testing
