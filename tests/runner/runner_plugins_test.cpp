// The runner's plugin registration: four plugins under their class names, in order, with the
// host bridge answering on its channel over the backend the console line names.
#include <gtest/gtest.h>

#include <QByteArray>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "runner/plugins.h"
#include "tests/support/event_loop.h"
#include "toolkit/method_channel.h"

namespace deskhand {
namespace {

TEST(RunnerPluginsTest, RegistersTheFourPluginsInOrderAndTheHostBridgeAnswers) {
    // No display here: the bridge falls back to its stub, and says so.
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    toolkit::Messenger messenger;
    toolkit::PluginRegistry registry(messenger);
    std::string backend;
    registerPlugins(registry, backend);
    if (!display.isEmpty())
        qputenv("DISPLAY", display);

    EXPECT_EQ(registry.pluginKeys(),
              (std::vector<std::string>{"UpdaterPlugin", "SharedPreferencesPlugin",
                                        "HostreachPlugin", "UrlLauncherPlugin"}));
    EXPECT_EQ(registry.pluginKeys(), pluginKeys());
    EXPECT_EQ(backend, "stub (no X11 display)");
    ASSERT_TRUE(messenger.hasDelegate("hostreach"));

    std::optional<toolkit::MethodResult> reply;
    toolkit::MethodChannel(messenger, "hostreach")
        .invokeMethod("getActiveApplication", toolkit::Value(),
                      [&](toolkit::MethodResult r) { reply = std::move(r); });
    ASSERT_TRUE(testing::waitUntil([&] { return reply.has_value(); }));
    EXPECT_FALSE(reply->isNotImplemented()) << reply->debugString();
}

}  // namespace
}  // namespace deskhand
