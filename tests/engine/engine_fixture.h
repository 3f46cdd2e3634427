#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/engine/fulfillment_engine.h"
#include "core/platform/logs.h"
#include "tests/engine/engine_fakes.h"
#include "tests/support/event_loop.h"

namespace deskhand::testing {

// An engine bound to a capturing link, with a fake bridge on the channel, a manual clock and
// both logs captured.
class EngineTest : public ::testing::Test {
protected:
    ~EngineTest() override {
        settle();
        engine->dispose();
        settle();
    }

    // Hands one keypad message to the engine as the connection's stream would.
    void deliver(const std::string& payload, const std::string& messageId = "1700000000123") {
        engine->processClientMessage(keypadMessage(payload, messageId));
    }

    // Runs queued deliveries and due pauses until pred holds (or nothing is left to run).
    bool runUntil(const std::function<bool()>& pred) {
        for (int round = 0; round < 500; ++round) {
            if (pred()) {
                return true;
            }
            drainEvents(3);
            if (pred()) {
                return true;
            }
            if (!clock().runNext()) {
                waitUntil(pred, std::chrono::milliseconds(200));
            }
        }
        return pred();
    }
    // Runs everything queued; with the monitor off this also fires pending pauses.
    void settle() {
        drainEvents(10);
        if (!engine->isMonitoring()) {
            while (clock().runNext()) {
                drainEvents(10);
            }
        }
    }
    // Sends one command and waits for its single reply; returns the reply's payload.
    std::string command(const std::string& payload, const std::string& messageId = "42") {
        const auto before = link.sent.size();
        deliver(payload, messageId);
        EXPECT_TRUE(runUntil([&] { return link.sent.size() > before; })) << payload;
        settle();
        EXPECT_EQ(link.sent.size(), before + 1) << "exactly one reply to " << payload;
        if (link.sent.size() <= before) {
            return {};
        }
        EXPECT_EQ(link.sent[before].messageId, messageId);
        return link.sent[before].payload;
    }
    // The developer log's texts at level 1000.
    std::vector<std::string> errorLines() const {
        std::vector<std::string> out;
        for (const auto& e : devlog.entries())
            if (e.level == devlog::kError)
                out.push_back(e.text);
        return out;
    }
    bool logged(const std::string& text) const { return devlog.containsText(text); }
    bool loggedStartingWith(const std::string& prefix) const {
        for (const auto& e : devlog.entries())
            if (e.text.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    ManualScheduler& clock() { return scheduler.clock; }

    InstalledScheduler scheduler;
    InstalledBridge bridge{&scheduler.clock};
    RecordingUrlOpener urls;
    devlog::Capture devlog;
    consolelog::Capture console;
    CapturingLink link;
    std::shared_ptr<FulfillmentEngine> engine = FulfillmentEngine::create(link);
};

}  // namespace deskhand::testing
