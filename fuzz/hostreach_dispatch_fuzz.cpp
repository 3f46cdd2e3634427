// The host bridge's dispatcher: any method name with any channel value, on the fake system.
//
// Input: a method name (one of the bridge's, or any text), then a channel value built from the
// bytes (null, bool, integer, double, string, list, map, nested). Checked for every input:
// exactly one reply; a name the bridge does not know is not implemented; every error has a
// code and a message and null details; every key pressed is released again; a call refused by
// a bound posts nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "hostreach/command_limits.h"
#include "hostreach/hostreach_plugin.h"
#include "hostreach/system/fake/fake_host_system.h"
#include "toolkit/host_channel.h"

namespace deskhand::fuzz {
namespace {

using toolkit::MethodResult;
using toolkit::Value;
using toolkit::ValueList;
using toolkit::ValueMap;

// The methods and argument keys of the channel's contract.
const auto& kMethods = hostchannel::kMethodNames;
const auto& kKeys = hostchannel::kArgumentKeys;
const char* const kWords[] = {"a",   "A",    "cmd",   "shift", "fn",    "option", "command",
                              "f12", "left", "space", "tab",   "Enter", "zz",     ""};

Value makeValue(FuzzedDataProvider& in, int depth);

std::string makeText(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) {
        return kWords[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kWords) - 1)];
    }
    // Long enough to pass the bound of typing character by character.
    return in.ConsumeRandomLengthString(160);
}

Value makeValue(FuzzedDataProvider& in, int depth) {
    switch (in.ConsumeIntegralInRange<int>(0, depth > 3 ? 4 : 7)) {
        case 0:
            return Value();
        case 1:
            return Value(in.ConsumeBool());
        case 2:
            return Value(in.ConsumeIntegral<std::int64_t>());
        case 3:
            return Value(in.ConsumeFloatingPoint<double>());
        case 4:
            return Value(makeText(in));
        case 5: {
            // Lists of words are what the keystroke arguments hold; long ones probe the bound.
            ValueList list;
            const auto count = in.ConsumeIntegralInRange<std::size_t>(0, 80);
            const bool words = in.ConsumeBool();
            for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
                list.push_back(words ? Value(makeText(in)) : makeValue(in, depth + 1));
            }
            return Value(std::move(list));
        }
        default: {
            ValueMap map;
            const auto count = in.ConsumeIntegralInRange<std::size_t>(0, 5);
            for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
                std::string key = in.ConsumeBool()
                                      ? std::string(kKeys[in.ConsumeIntegralInRange<std::size_t>(
                                            0, std::size(kKeys) - 1)])
                                      : in.ConsumeRandomLengthString(16);
                map.set(std::move(key), makeValue(in, depth + 1));
            }
            return Value(std::move(map));
        }
    }
}

std::shared_ptr<FakeHostSystem> makeSystem(FuzzedDataProvider& in) {
    auto system = std::make_shared<FakeHostSystem>();
    FakeApplication finder;
    finder.name = "Finder";
    finder.bundleId = "com.apple.finder";
    finder.bundlePath = "/System/Library/CoreServices/Finder.app";
    finder.pid = 100;
    finder.iconPng = std::vector<std::uint8_t>{1, 2, 3};
    FakeApplication bare;
    bare.pid = -1;
    system->setRunningApplications({finder, bare});
    if (in.ConsumeBool()) {
        system->setFrontmostApplication(in.ConsumeBool() ? finder : bare);
    }
    system->setTrusted(in.ConsumeBool());
    system->setLaunchResult(in.ConsumeBool());
    if (in.ConsumeBool()) {
        system->setPasteboard({FakeHostSystem::stringItem("kept")});
    }
    if (in.ConsumeBool()) {
        system->failPasteboardWrites(in.ConsumeIntegralInRange<int>(1, 3));
    }
    if (in.ConsumeBool()) {
        // Key-downs of one key cannot be created; key-ups always can, so nothing stays held.
        const KeyCode failing = in.ConsumeIntegralInRange<KeyCode>(0, 127);
        system->failEventCreation(
            [failing](KeyCode code, bool down) { return down && code == failing; });
    }
    if (in.ConsumeBool()) {
        system->setScriptError(in.ConsumeRandomLengthString(32));
    } else {
        using D = FakeDescriptor;
        system->setScriptResult(D::list({
            D::list({D::text("Inbox"), D::text("https://mail.example.com/"), D::integer(1),
                     D::boolean(true)}),
            std::nullopt,
            D::list({D::integer(7)}),
        }));
    }
    return system;
}

}  // namespace
}  // namespace deskhand::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace deskhand;
    using namespace deskhand::fuzz;
    FuzzedDataProvider in(data, size);
    const auto system = makeSystem(in);
    HostreachPlugin plugin(system);

    std::string method;
    bool known = true;
    if (in.ConsumeBool()) {
        method = std::string(
            kMethods[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kMethods) - 1)]);
    } else {
        method = in.ConsumeRandomLengthString(32);
        known = hostchannel::methodNamed(method).has_value();
    }
    Value arguments = makeValue(in, 0);

    int replies = 0;
    MethodResult reply;
    plugin.handleMethodCall({method, arguments}, [&](MethodResult r) {
        ++replies;
        reply = std::move(r);
    });
    system->runMainQueue();
    // A watch with nothing new to tell is answered at the next activation.
    system->activate(std::nullopt);

    fuzzCheck(replies == 1, "the call was not answered exactly once", method);
    fuzzCheck(known != reply.isNotImplemented(), "a method was misrouted", method);
    if (reply.isError()) {
        fuzzCheck(!reply.errorCode().empty() && !reply.errorMessage().empty(),
                  "an error without a code or message", reply.debugString());
        fuzzCheck(reply.errorDetails().isNull(), "an error with details", reply.debugString());
        fuzzCheck(reply.errorCode() != hostchannel::code::kHostFailure,
                  "a call failed inside the bridge", reply.debugString());
    }
    // Every key that went down came up again, in a balanced count per key.
    std::map<std::string, int> held;
    for (const auto& event : system->keyEvents()) {
        const bool down = event.rfind("down ", 0) == 0;
        const std::size_t start = event.find(' ') + 1;
        const std::string code = event.substr(start, event.find(' ', start) - start);
        held[code] += down ? 1 : -1;
        fuzzCheck(held[code] >= 0, "a key went up that was not down", event);
    }
    for (const auto& [code, count] : held) {
        fuzzCheck(count == 0, "a key was left held down", code);
    }
    if (reply.isError() && (reply.errorCode() == hostchannel::code::kTooManyKeys ||
                            reply.errorCode() == hostchannel::code::kTextTooLong)) {
        fuzzCheck(system->keyEvents().empty(), "a refused call pressed keys", method);
    }
    if (method == hostchannel::methodName(hostchannel::Method::SimulateKeystroke) &&
        reply.isSuccess()) {
        const Value* keys = arguments.asMap().find("keys");
        fuzzCheck(keys && keys->asList().size() <= kMaxKeystrokeKeys,
                  "more keys pressed than one call may press", method);
    }
    return 0;
}
