// What the fulfillment engine costs per keypad command, beside the bare JSON work the same
// command needs: parsing its payload and writing its reply with the same JSON library.
//
// Each engine run hands one command to processClientMessage and pumps the event loop until the
// reply has reached the link. The bridge is a fake delegate on the real host channel that
// answers at once; the link only counts; both logs are captured in memory; the keypress pause
// runs on a manual clock, so no run waits 50 ms.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/engine/fulfillment_engine.h"
#include "core/engine/host_bridge_client.h"
#include "core/engine/keypad_json.h"
#include "core/messenger/messenger_link.h"
#include "core/platform/channel_call.h"
#include "core/platform/logs.h"
#include "core/platform/scheduler.h"
#include "core/platform/url_opener.h"
#include "toolkit/method_channel.h"

namespace {

using namespace deskhand;
using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

class CountingLink : public MessengerLink {
public:
    bool isConnected() const override { return true; }
    std::optional<std::string> keypadHostname() const override { return std::string("phone"); }
    void send(const std::string& payload, std::optional<std::string>,
              std::optional<std::string>) override {
        ++sent;
        last = payload;
    }
    Broadcast<veltra::messenger::Message>& messages() override { return m_messages; }

    std::uint64_t sent = 0;
    std::string last;

private:
    Broadcast<veltra::messenger::Message> m_messages;
};

// Answers every method at once with a canned value.
class CannedBridge : public toolkit::MethodCallDelegate {
public:
    void handleMethodCall(const toolkit::MethodCall& call,
                          toolkit::ResultCallback result) override {
        auto it = replies.find(call.method);
        result(it == replies.end() ? MethodResult::notImplemented()
                                   : MethodResult::success(it->second));
    }
    std::map<std::string, Value> replies;
};

class AcceptingUrlOpener : public UrlOpener {
public:
    bool canOpenUrl(const QUrl&) const override { return true; }
    bool openUrl(const QUrl&, UrlOpenMode) override { return true; }
};

// A base64 text of the size of a 64 x 64 PNG icon (about 6 KB).
std::string iconText(char fill) {
    return std::string(6000, fill) + "==";
}

Value application(const std::string& name, const std::string& bundleId, int pid) {
    return ValueMap{{"name", name},
                    {"bundleId", bundleId},
                    {"path", "/Applications/" + name + ".app"},
                    {"pid", std::to_string(pid)},
                    {"icon", iconText(static_cast<char>('A' + pid % 26))}};
}

struct Command {
    const char* name;
    std::string payload;
    int bridgeCalls;  // host channel round trips the command makes
};

const std::vector<Command>& commands() {
    static const std::vector<Command> list{
        {"keypress", R"({"type":"keypress","key":"cmd+c"})", 1},
        {"keypress_sequence", R"({"type":"keypress","key":"cmd+a, cmd+c"})", 2},
        {"type_text", R"({"type":"type_text","text":"Meeting notes for Thursday"})", 1},
        {"open_link", R"({"type":"open_link","url":"https://example.com/docs?page=2"})", 0},
        {"activate_tab", R"({"type":"activate_tab","tabId":"3"})", 1},
        {"activate_app", R"({"type":"activate_app","appId":"com.apple.Safari"})", 1},
        {"get_running_apps", R"({"type":"get_running_apps"})", 2},
        {"get_chrome_tabs", R"({"type":"get_chrome_tabs"})", 1},
        {"unknown", R"({"type":"volume_up"})", 0},
    };
    return list;
}

// Everything the engine runs against, set up once.
struct Rig {
    Rig() {
        Scheduler::setInstance(&clock);
        UrlOpener::setInstance(&opener);
        bridge = std::make_shared<CannedBridge>();
        for (const char* m :
             {"simulateKeystroke", "typeText", "activateChromeTab", "activateApplication"}) {
            bridge->replies[m] = true;
        }
        ValueList apps;
        const char* names[] = {"Finder",   "Safari", "Mail",     "Google Chrome", "Notes",
                               "Calendar", "Music",  "Terminal", "Xcode",         "Slack"};
        for (int i = 0; i < 10; ++i) {
            apps.push_back(
                application(names[i], std::string("com.example.app") + char('a' + i), 400 + i));
        }
        bridge->replies["getRunningApplications"] = apps;
        bridge->replies["getActiveApplication"] = application("Safari", "com.example.appb", 401);
        ValueList tabs;
        for (int i = 1; i <= 8; ++i) {
            tabs.push_back(ValueMap{{"title", "Tab number " + std::to_string(i) + " - Example"},
                                    {"url", "https://example.com/articles/" + std::to_string(i)},
                                    {"index", i},
                                    {"isActive", i == 2}});
        }
        bridge->replies["getChromeTabsInfo"] = tabs;
        HostBridgeClient::channel().setMethodCallDelegate(bridge);
        engine = FulfillmentEngine::create(link);
    }
    ~Rig() {
        engine->dispose();
        engine.reset();
        HostBridgeClient::channel().setMethodCallDelegate(nullptr);
        UrlOpener::setInstance(nullptr);
        Scheduler::setInstance(nullptr);
    }

    // One command through the engine, until its reply has been sent.
    void run(const veltra::messenger::Message& message) {
        const auto before = link.sent;
        engine->processClientMessage(message);
        while (link.sent == before) {
            QCoreApplication::sendPostedEvents();
            if (link.sent == before) {
                clock.runNext();  // a keypress pause due
            }
        }
        devlog.clear();
        console.clear();
    }

    ManualScheduler clock;
    AcceptingUrlOpener opener;
    std::shared_ptr<CannedBridge> bridge;
    devlog::Capture devlog;
    consolelog::Capture console;
    CountingLink link;
    std::shared_ptr<FulfillmentEngine> engine;
};

Rig* g_rig = nullptr;

// Context switches of the whole process (every thread), voluntary and not: each is a thread
// going to sleep or being woken, the wake-ups a command costs beside its time.
long contextSwitches() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

void engineRun(benchmark::State& state, const Command& command) {
    veltra::messenger::Message message;
    message.set_message_id("1700000000123");
    message.set_from_hostname("phone");
    message.set_to_hostname("mac");
    message.set_payload(command.payload);
    const long before = contextSwitches();
    for (auto _ : state) {
        g_rig->run(message);
    }
    state.counters["wakeups"] = benchmark::Counter(static_cast<double>(contextSwitches() - before),
                                                   benchmark::Counter::kAvgIterations);
}

// One bare call on the host channel (the toolkit's queued deliveries), answered at once:
// what every bridge operation costs before the engine does anything with it.
Value keystrokeArguments() {
    return ValueMap{{"keys", ValueList{"c"}}, {"modifiers", ValueList{"cmd"}}};
}

deskhand::Task<> bareCall(bool& done) {
    const auto result = co_await callChannel(HostBridgeClient::channel(), "simulateKeystroke",
                                             keystrokeArguments());
    benchmark::DoNotOptimize(result);
    done = true;
}

void channelRoundTrip(benchmark::State& state) {
    const long before = contextSwitches();
    for (auto _ : state) {
        bool done = false;
        [[maybe_unused]] deskhand::Task<> call = bareCall(done);
        while (!done) {
            QCoreApplication::sendPostedEvents();
        }
    }
    state.counters["wakeups"] = benchmark::Counter(static_cast<double>(contextSwitches() - before),
                                                   benchmark::Counter::kAvgIterations);
}

// The JSON work alone: parse the command, write the reply the engine sent for it.
void rawJsonRun(benchmark::State& state, const Command& command, const std::string& replyText) {
    const Json reply = Json::parse(replyText);
    for (auto _ : state) {
        Json parsed = Json::parse(command.payload);
        benchmark::DoNotOptimize(parsed);
        std::string written = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
        benchmark::DoNotOptimize(written);
    }
}

// Keeps the per-run times for the closing table: the median when repetitions were asked for
// (--benchmark_repetitions), else the single run.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const std::string name = run.run_name.str();
            const auto wake = run.counters.find("wakeups");
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times[name] = run.GetAdjustedRealTime();
                if (wake != run.counters.end()) {
                    wakeups[name] = wake->second.value;
                }
                medians.insert(name);
            } else if (run.run_type == Run::RT_Iteration && !medians.count(name)) {
                times[name] = run.GetAdjustedRealTime();
                if (wake != run.counters.end()) {
                    wakeups[name] = wake->second.value;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;    // nanoseconds per iteration
    std::map<std::string, double> wakeups;  // context switches per iteration
    std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Rig rig;
    g_rig = &rig;

    // The engine's replies, for the raw JSON runs to write.
    std::map<std::string, std::string> replies;
    for (const auto& command : commands()) {
        veltra::messenger::Message message;
        message.set_message_id("1");
        message.set_payload(command.payload);
        rig.run(message);
        replies[command.name] = rig.link.last;
    }

    for (const auto& command : commands()) {
        benchmark::RegisterBenchmark((std::string("engine/") + command.name).c_str(),
                                     [&command](benchmark::State& s) { engineRun(s, command); })
            ->Unit(benchmark::kNanosecond);
        benchmark::RegisterBenchmark((std::string("raw_json/") + command.name).c_str(),
                                     [&command, reply = replies[command.name]](
                                         benchmark::State& s) { rawJsonRun(s, command, reply); })
            ->Unit(benchmark::kNanosecond);
    }

    benchmark::RegisterBenchmark("channel/round_trip", channelRoundTrip)
        ->Unit(benchmark::kNanosecond);

    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double roundTrip =
        reporter.times.count("channel/round_trip") ? reporter.times["channel/round_trip"] : 0.0;
    std::printf(
        "\nhost channel round trip (toolkit messenger, fake bridge): %.0f ns, %.3f wake-ups\n",
        roundTrip,
        reporter.wakeups.count("channel/round_trip") ? reporter.wakeups["channel/round_trip"]
                                                     : 0.0);
    // The headline: the engine against the bare JSON work of the same command, nothing taken
    // out. The target is an overhead of at most 3x.
    constexpr double kTarget = 3.0;
    struct Row {
        std::string name;
        double engine;
        double raw;
        double wakeups;
        int calls;       // host channel round trips the command makes; -1 for the mix
        double channel;  // estimated host channel cost: round trip x calls
        double overhead() const { return (engine - raw) / raw; }
    };
    std::vector<Row> rows;
    Row mix{"mix (one of each)", 0, 0, 0, -1, 0};
    for (const auto& command : commands()) {
        const auto e = reporter.times.find(std::string("engine/") + command.name);
        const auto r = reporter.times.find(std::string("raw_json/") + command.name);
        if (e == reporter.times.end() || r == reporter.times.end()) {
            continue;
        }
        const std::string engineName = std::string("engine/") + command.name;
        const double wake = reporter.wakeups.count(engineName) ? reporter.wakeups[engineName] : 0.0;
        rows.push_back(Row{command.name, e->second, r->second, wake, command.bridgeCalls,
                           command.bridgeCalls * roundTrip});
        mix.engine += e->second;
        mix.raw += r->second;
        mix.wakeups += wake;
        mix.channel += rows.back().channel;
    }
    if (mix.raw > 0) {
        rows.push_back(mix);
    }

    std::printf("\n%-20s %11s %11s %7s %9s %9s\n", "command", "engine ns", "raw ns", "ratio",
                "overhead", "wake-ups");
    std::string over;
    for (const auto& row : rows) {
        const bool beyond = row.overhead() > kTarget;
        std::printf("%-20s %11.0f %11.0f %6.2fx %8.2fx %9.3f%s\n", row.name.c_str(), row.engine,
                    row.raw, row.engine / row.raw, row.overhead(), row.wakeups,
                    beyond ? "  over 3x" : "");
        if (beyond) {
            char item[96];
            std::snprintf(item, sizeof item, "%s%s %.0f ns (%.2fx)", over.empty() ? "" : ", ",
                          row.name.c_str(), row.engine, row.overhead());
            over += item;
        }
    }
    std::printf(
        "\nratio = engine / raw JSON; overhead = (engine - raw JSON) / raw JSON. Target: overhead "
        "within 3x.\nwake-ups = context switches of the process per command (getrusage).\n"
        "Over the target: %s\n",
        over.empty() ? "none" : over.c_str());

    // A diagnostic, not the target: how much of the engine time is the host channel. It takes
    // the separately measured round trip times the number of bridge calls written down for
    // each command, so it is an estimate.
    std::printf(
        "\nDiagnostic: engine time less an estimate of its host channel round trips\n"
        "(%.0f ns each, times the bridge calls of the command)\n",
        roundTrip);
    std::printf("%-20s %7s %13s %9s\n", "command", "calls", "engine-chan", "overhead");
    for (const auto& row : rows) {
        const double own = row.engine - row.channel;
        const std::string calls = row.calls < 0 ? "-" : std::to_string(row.calls);
        std::printf("%-20s %7s %13.0f %8.2fx\n", row.name.c_str(), calls.c_str(), own,
                    (own - row.raw) / row.raw);
    }
    benchmark::Shutdown();
    return 0;
}
