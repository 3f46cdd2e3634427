// A keypad payload from the stream to the reply: FulfillmentEngine::processClientMessage with
// the real host bridge over the fake system on the channel "hostreach", a manual clock and a
// link that records what is sent.
//
// Input: the payload, then one last byte that sets up the fake system (see Setup). Checked for
// every input: a payload that decodes to an object with a string "type" is answered exactly
// once, with the command's messageId, by a JSON object that begins with a boolean "success";
// any other payload gets no reply; no command is left running; a refused command posts no key.
#include <fuzzer/FuzzedDataProvider.h>

#include <QCoreApplication>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/engine/fulfillment_engine.h"
#include "core/engine/keypad_input.h"
#include "core/platform/logs.h"
#include "fuzz/fuzz_support.h"
#include "hostreach/hostreach_plugin.h"
#include "hostreach/system/fake/fake_host_system.h"
#include "tests/engine/engine_fakes.h"

namespace deskhand::fuzz {
namespace {

using testing::CapturingLink;
using testing::InstalledScheduler;
using testing::RecordingUrlOpener;

// Bits of the setup byte. A line feed (0x0A) after a JSON text is the plain setup.
enum Setup : std::uint8_t {
    Untrusted = 0x01,
    ChromeInFront = 0x02,
    PasteboardRefuses = 0x04,
    PasteboardHoldsText = 0x08,
    NothingInFront = 0x10,
    ScriptFails = 0x20,
    KeyEventsFail = 0x40,
    LaunchFails = 0x80,
};

FakeApplication app(const char* name, const char* bundleId, std::int32_t pid) {
    FakeApplication a;
    a.name = name;
    a.bundleId = bundleId;
    a.bundlePath = std::string("/Applications/") + name + ".app";
    a.pid = pid;
    a.iconPng = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
    return a;
}

std::shared_ptr<FakeHostSystem> makeSystem(std::uint8_t setup) {
    auto system = std::make_shared<FakeHostSystem>();
    const FakeApplication chrome = app("Google Chrome", "com.google.Chrome", 200);
    const FakeApplication finder = app("Finder", "com.apple.finder", 100);
    FakeApplication helper = app("Helper", "", 300);
    helper.policy = ActivationPolicy::Accessory;
    system->setRunningApplications({finder, chrome, helper});
    if (!(setup & NothingInFront)) {
        system->setFrontmostApplication((setup & ChromeInFront) ? chrome : finder);
    }
    system->setTrusted(!(setup & Untrusted));
    system->setLaunchResult(!(setup & LaunchFails));
    if (setup & PasteboardHoldsText) {
        system->setPasteboard({FakeHostSystem::stringItem("kept")});
    }
    if (setup & PasteboardRefuses) {
        // The whole-text paste fails, so typing goes character by character.
        system->failPasteboardWrites(1);
    }
    if (setup & KeyEventsFail) {
        system->failEventCreation(
            [](KeyCode code, bool down) { return down && (code == 8 || code == 56); });
    }
    if (setup & ScriptFails) {
        system->setScriptError(std::string("Google Chrome is not running"));
    } else {
        using D = FakeDescriptor;
        system->setScriptResult(D::list({
            D::list({D::text("Inbox"), D::text("https://mail.example.com/"), D::integer(1),
                     D::boolean(true)}),
            D::list({D::text("Docs"), D::text("https://docs.example.com/"), D::integer(2),
                     D::boolean(false)}),
        }));
    }
    return system;
}

// Everything that lives for the whole run.
struct World {
    InstalledScheduler scheduler;
    RecordingUrlOpener urls;
};

World* world = nullptr;

// Whether a reply payload has the shape of a keypad reply.
bool isReply(const std::string& payload) {
    const Json reply = Json::parse(payload, nullptr, false);
    if (reply.is_discarded() || !reply.is_object() || reply.empty()) {
        return false;
    }
    const auto first = reply.begin();
    if (first.key() != "success" || !first->is_boolean()) {
        return false;
    }
    if (first->get<bool>()) {
        return true;
    }
    const auto error = reply.find("error");
    return reply.size() == 2 && error != reply.end() && error->is_string() &&
           !error->get_ref<const std::string&>().empty();
}

// A keypress that names more steps than a sequence may hold, or a per-character typing that
// is too long, must be refused before anything is pressed.
bool refusedUpFront(const Json& command) {
    const auto type = command.find("type");
    const auto key = command.find("key");
    if (type == command.end() || *type != "keypress" || key == command.end() || !key->is_string()) {
        return false;
    }
    const std::string& text = key->get_ref<const std::string&>();
    return text.find(',') != std::string::npos &&
           countKeySequenceSteps(splitKeySequence(text)) > kMaxKeySequenceSteps;
}

}  // namespace
}  // namespace deskhand::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    using namespace deskhand::fuzz;
    static QCoreApplication application(*argc, *argv);
    world = new World();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace deskhand;
    using namespace deskhand::fuzz;
    FuzzedDataProvider input(data, size);
    const std::uint8_t setup = input.ConsumeIntegral<std::uint8_t>();
    const std::string payload = input.ConsumeRemainingBytesAsString();

    devlog::Capture devlogCapture;
    consolelog::Capture consoleCapture;
    const auto system = makeSystem(setup);
    auto plugin = std::make_shared<HostreachPlugin>(system);
    HostBridgeClient::channel().setMethodCallDelegate(plugin);

    CapturingLink link;
    link.connected = true;
    auto engine = FulfillmentEngine::create(link);

    const std::string messageId = "1700000000123";
    engine->processClientMessage(testing::keypadMessage(payload, messageId));
    // Runs queued channel deliveries and due pauses until every command has ended.
    ManualScheduler& clock = world->scheduler.clock;
    for (int round = 0; round < 100000; ++round) {
        QCoreApplication::sendPostedEvents();
        system->runMainQueue();
        if (engine.use_count() == 1 && !clock.runNext()) {
            QCoreApplication::sendPostedEvents();
            break;
        }
        clock.runNext();
    }
    fuzzCheck(engine.use_count() == 1, "a command is still running", payload);

    const std::optional<Json> decoded = decodeKeypadJson(payload);
    const bool isCommand = decoded && decoded->is_object() && decoded->contains("type") &&
                           (*decoded)["type"].is_string();
    // An object too large or too deep to take in is answered with the limit it passed.
    const auto first = payload.find_first_not_of(" \t\r\n");
    const bool beyondALimit = !decoded && first != std::string::npos && payload[first] == '{' &&
                              keypadJsonLimitPassed(payload).has_value();
    const bool answered = isCommand || beyondALimit;
    fuzzCheck(link.sent.size() == (answered ? 1u : 0u),
              answered ? "a command was not answered exactly once" : "a non-command was answered",
              payload);
    if (beyondALimit) {
        fuzzCheck(link.sent.front().payload.rfind(
                      R"({"success":false,"error":"Error processing command: Payload )", 0) == 0,
                  "a payload beyond a limit got another answer", payload);
    }
    for (const auto& sent : link.sent) {
        fuzzCheck(sent.messageId == messageId, "a reply lost its messageId", payload);
        fuzzCheck(isReply(sent.payload), "a reply is not a keypad reply", sent.payload);
    }
    if (isCommand && refusedUpFront(*decoded)) {
        fuzzCheck(system->keyEvents().empty(), "a refused sequence pressed keys", payload);
    }

    engine->dispose();
    engine.reset();
    HostBridgeClient::channel().setMethodCallDelegate(nullptr);
    QCoreApplication::sendPostedEvents();
    return 0;
}
