// keypad-sim: a keypad peer of the Relay service for trying and testing Deskhand without a phone.
#include <atomic>
#include <charconv>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/keypad/keypad_session.h"

namespace {

using deskhand::keypad::KeypadSession;
using deskhand::keypad::KeypadStream;
using deskhand::keypad::SimError;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int kExitSuccess = 0;
constexpr int kExitErrorReply = 1;
constexpr int kExitNoReply = 2;
constexpr int kExitUsage = 64;
constexpr auto kHeartbeatPeriod = std::chrono::seconds(15);

constexpr const char* kUsage =
    "usage: keypad-sim --relay HOST:PORT --email ADDR [options] [send JSON]\n"
    "\n"
    "Signs in to the Relay service as a keypad client (registering the address if needed),\n"
    "opens the message stream and talks to the Deskhand client of the same account.\n"
    "\n"
    "  send JSON          send one command, print the reply; exit 0 on a success reply,\n"
    "                     1 on an error reply, 2 on timeout, connection or sign-in failure\n"
    "  (no command)       read commands (one JSON object per line) from standard input and\n"
    "                     print every reply, update and error as one JSON line\n"
    "\n"
    "options:\n"
    "  --ca FILE          CA certificate to trust (a local relay's DIR/ca.pem)\n"
    "  --mailbox DIR      read the code from DIR/<address> (or DIR/mailbox/<address>);\n"
    "                     without it the code is asked for on the terminal\n"
    "  --name NAME        display name when registering (default \"Keypad Simulator\")\n"
    "  --hostname NAME    this keypad's hostname on the stream (default \"keypad-sim\")\n"
    "  --to HOSTNAME      address this client (default: the first Deskhand client listed)\n"
    "  --timeout SECONDS  how long to wait for a Deskhand client and a reply (default 10;\n"
    "                     fractions such as 0.5 are allowed)\n";

struct Options {
    std::string relay;
    std::string ca;
    deskhand::keypad::SignInOptions signIn;
    std::string hostname = "keypad-sim";
    std::string to;
    double timeoutSeconds = 10;
    // The timeout as a duration of the clock.
    Clock::duration timeout() const {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(timeoutSeconds));
    }
    std::optional<std::string> sendPayload;
};

std::optional<Options> parse(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--relay" && hasValue) {
            options.relay = args[++i];
        } else if (arg == "--ca" && hasValue) {
            options.ca = args[++i];
        } else if (arg == "--email" && hasValue) {
            options.signIn.email = args[++i];
        } else if (arg == "--mailbox" && hasValue) {
            options.signIn.mailboxDir = args[++i];
        } else if (arg == "--name" && hasValue) {
            options.signIn.displayName = args[++i];
        } else if (arg == "--hostname" && hasValue) {
            options.hostname = args[++i];
        } else if (arg == "--to" && hasValue) {
            options.to = args[++i];
        } else if (arg == "--timeout" && hasValue) {
            const std::string& text = args[++i];
            const auto [end, ec] =
                std::from_chars(text.data(), text.data() + text.size(), options.timeoutSeconds,
                                std::chars_format::fixed);
            // At most a day: longer waits are a typing mistake.
            if (ec != std::errc() || end != text.data() + text.size() ||
                !(options.timeoutSeconds > 0 && options.timeoutSeconds <= 86400)) {
                std::cerr << "keypad-sim: --timeout needs a positive number of seconds\n";
                return std::nullopt;
            }
        } else if (arg == "send" && hasValue && !options.sendPayload) {
            options.sendPayload = args[++i];
        } else {
            std::cerr << "keypad-sim: unexpected argument " << arg << "\n";
            return std::nullopt;
        }
    }
    if (options.relay.empty() || options.signIn.email.empty()) {
        std::cerr << "keypad-sim: --relay and --email are required\n";
        return std::nullopt;
    }
    return options;
}

const char* clientTypeName(veltra::messenger::ClientType type) {
    switch (type) {
        case veltra::messenger::CLIENT_TYPE_KEYPAD:
            return "keypad";
        case veltra::messenger::CLIENT_TYPE_DAEMON:
            return "deskhand";
        default:
            return "unspecified";
    }
}

Json payloadJson(const std::string& payload) {
    Json parsed = Json::parse(payload, nullptr, false);
    return parsed.is_discarded() ? Json(payload) : parsed;
}

// One JSON line for an event of the stream.
Json describeEvent(const KeypadStream::Event& event) {
    if (!event.message) {
        return Json{{"event", "end"},
                    {"code", static_cast<int>(event.status.error_code())},
                    {"message", event.status.error_message()}};
    }
    const auto& message = *event.message;
    if (message.has_client_update()) {
        const auto& update = message.client_update();
        Json all = Json::array();
        for (const auto& client : update.all_clients()) {
            all.push_back({{"hostname", client.hostname()},
                           {"type", clientTypeName(client.type())},
                           {"connectedAt", client.connected_at()}});
        }
        const char* type =
            update.type() == veltra::messenger::UPDATE_TYPE_CLIENT_CONNECTED      ? "connected"
            : update.type() == veltra::messenger::UPDATE_TYPE_CLIENT_DISCONNECTED ? "disconnected"
                                                                                  : "unspecified";
        return Json{{"event", "clientUpdate"},
                    {"type", type},
                    {"client",
                     {{"hostname", update.client().hostname()},
                      {"type", clientTypeName(update.client().type())}}},
                    {"allClients", all}};
    }
    if (message.has_error()) {
        return Json{{"event", "error"}, {"text", message.error()}};
    }
    if (message.has_client_message()) {
        const auto& m = message.client_message();
        return Json{{"event", "message"},
                    {"messageId", m.message_id()},
                    {"from", m.from_hostname()},
                    {"payload", payloadJson(m.payload())}};
    }
    return Json{{"event", "empty"}};
}

void printLine(const Json& json) {
    std::cout << json.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

// Tracks whom to address: --to, or the first Deskhand client of the latest update.
struct Target {
    std::string fixed;
    std::string current;

    void update(const veltra::messenger::ClientStateUpdate& update) {
        current.clear();
        for (const auto& client : update.all_clients()) {
            if (client.type() == veltra::messenger::CLIENT_TYPE_DAEMON) {
                current = client.hostname();
                break;
            }
        }
    }
    std::string get() const { return fixed.empty() ? current : fixed; }
};

int sendOne(KeypadSession& session, KeypadStream& stream, const Options& options) {
    const auto deadline = Clock::now() + options.timeout();
    Target target{options.to, {}};
    bool linkUp = false;
    // Wait for the link and for someone to address.
    while (!linkUp || target.get().empty()) {
        const auto event = stream.next(deadline);
        if (!event) {
            std::cerr << "keypad-sim: "
                      << (linkUp ? "no Deskhand client is connected for " + options.signIn.email
                                 : std::string("the relay sent nothing on the stream"))
                      << " (waited " << options.timeoutSeconds << " s)\n";
            return kExitNoReply;
        }
        if (!event->message) {
            std::cerr << "keypad-sim: the stream ended: " << session.describe(event->status)
                      << "\n";
            return kExitNoReply;
        }
        linkUp = true;
        if (event->message->has_client_update()) {
            target.update(event->message->client_update());
        } else if (event->message->has_error()) {
            std::cerr << "keypad-sim: relay error: " << event->message->error() << "\n";
        }
    }
    if (Json::parse(*options.sendPayload, nullptr, false).is_discarded()) {
        std::cerr << "keypad-sim: warning: the command is not valid JSON; sending it as it is\n";
    }
    const std::string id = deskhand::keypad::nextMessageId();
    if (!stream.send(target.get(), *options.sendPayload, id)) {
        std::cerr << "keypad-sim: the stream closed before the command was sent\n";
        return kExitNoReply;
    }
    for (;;) {
        const auto event = stream.next(deadline);
        if (!event) {
            std::cerr << "keypad-sim: no reply from " << target.get() << " within "
                      << options.timeoutSeconds << " s\n";
            return kExitNoReply;
        }
        if (!event->message) {
            std::cerr << "keypad-sim: the stream ended: " << session.describe(event->status)
                      << "\n";
            return kExitNoReply;
        }
        const auto& message = *event->message;
        if (message.has_error()) {
            std::cerr << "keypad-sim: relay error: " << message.error() << "\n";
            return kExitNoReply;
        }
        if (message.has_client_message() && message.client_message().message_id() == id &&
            !deskhand::keypad::isUpdatePayload(message.client_message().payload())) {
            const std::string& payload = message.client_message().payload();
            std::cout << payload << std::endl;
            const Json reply = Json::parse(payload, nullptr, false);
            const bool success = reply.is_object() && reply.contains("success") &&
                                 reply["success"].is_boolean() && reply["success"].get<bool>();
            return success ? kExitSuccess : kExitErrorReply;
        }
    }
}

// Lines of standard input, read on their own thread.
class StdinLines {
public:
    StdinLines() {
        std::thread([this] {
            std::string line;
            while (std::getline(std::cin, line)) {
                std::lock_guard lock(m_mutex);
                m_lines.push_back(line);
            }
            m_eof = true;
        }).detach();
    }
    std::optional<std::string> take() {
        std::lock_guard lock(m_mutex);
        if (m_lines.empty()) {
            return std::nullopt;
        }
        std::string line = std::move(m_lines.front());
        m_lines.pop_front();
        return line;
    }
    bool hasLines() {
        std::lock_guard lock(m_mutex);
        return !m_lines.empty();
    }
    bool finished() {
        std::lock_guard lock(m_mutex);
        return m_eof && m_lines.empty();
    }

private:
    std::mutex m_mutex;
    std::deque<std::string> m_lines;
    std::atomic<bool> m_eof{false};
};

int interactive(KeypadStream& stream, const Options& options) {
    // The reader thread stays blocked in getline when the stream ends first; the process exits
    // around it.
    static StdinLines* input = new StdinLines();
    Target target{options.to, {}};
    std::set<std::string> pending;
    auto nextHeartbeat = Clock::now() + kHeartbeatPeriod;
    std::optional<Clock::time_point> drainUntil;
    // Commands wait for a Deskhand client to address, for at most the timeout.
    std::optional<Clock::time_point> waitingSince;
    for (;;) {
        if (target.get().empty() && input->hasLines()) {
            if (!waitingSince) {
                waitingSince = Clock::now();
            } else if (Clock::now() - *waitingSince >= options.timeout()) {
                while (input->take()) {
                    printLine({{"event", "error"}, {"text", "no Deskhand client is connected"}});
                }
                waitingSince.reset();
            }
        }
        while (!target.get().empty()) {
            const auto line = input->take();
            if (!line) {
                break;
            }
            waitingSince.reset();
            if (line->find_first_not_of(" \t\r") == std::string::npos) {
                continue;
            }
            const std::string to = target.get();
            const std::string id = deskhand::keypad::nextMessageId();
            if (!stream.send(to, *line, id)) {
                printLine({{"event", "error"}, {"text", "the stream is closed"}});
                continue;
            }
            pending.insert(id);
        }
        if (!drainUntil && input->finished()) {
            // End of input: wait for the outstanding replies, then close.
            drainUntil = Clock::now() + options.timeout();
        }
        if (drainUntil && (pending.empty() || Clock::now() >= *drainUntil)) {
            stream.close();
            drainUntil = Clock::now() + std::chrono::hours(1);
            pending.clear();
        }
        if (Clock::now() >= nextHeartbeat) {
            stream.send("", "heartbeat", deskhand::keypad::nextMessageId());
            nextHeartbeat = Clock::now() + kHeartbeatPeriod;
        }
        const auto event = stream.next(Clock::now() + std::chrono::milliseconds(100));
        if (!event) {
            continue;
        }
        printLine(describeEvent(*event));
        if (!event->message) {
            return event->status.ok() ? kExitSuccess : kExitNoReply;
        }
        if (event->message->has_client_update()) {
            target.update(event->message->client_update());
        } else if (event->message->has_client_message()) {
            pending.erase(event->message->client_message().message_id());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
    }
    const auto options = parse(args);
    if (!options) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    try {
        KeypadSession session(options->relay, options->ca);
        const std::string token = session.signIn(options->signIn);
        KeypadStream stream(session.channel(), token, options->hostname);
        if (options->sendPayload) {
            return sendOne(session, stream, *options);
        }
        return interactive(stream, *options);
    } catch (const SimError& e) {
        std::cerr << "keypad-sim: " << e.message << "\n";
        return kExitNoReply;
    }
}
