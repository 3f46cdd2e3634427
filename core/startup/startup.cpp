#include "core/startup/startup.h"

#include <QCoreApplication>
#include <exception>
#include <stdexcept>

#include "core/account/session_backends.h"
#include "core/account/session_store.h"
#include "core/platform/logs.h"
#include "core/platform/updater.h"
#include "core/relay/auth_interceptor.h"
#include "core/relay/relay_channel.h"

namespace deskhand {

Task<int> coreMain(StartupHooks hooks) {
    // 1. The plugin halves, each on its own: one failing does not keep the next out.
    for (const auto& half : hooks.registerPlugins) {
        if (!half.install)
            continue;
        try {
            half.install();
        } catch (const std::exception& e) {
            consolelog::write("Failed to register plugin " + half.name + ": " + e.what());
        } catch (...) {
            consolelog::write("Failed to register plugin " + half.name);
        }
    }

    try {
        // 2. The toolkit binding: platform calls need the application object and its loop.
        if (!QCoreApplication::instance())
            throw std::runtime_error("the Qt application has not been created");

        const Settings settings = hooks.settings ? *hooks.settings : Settings::load();

        // 3. The session store, with every stored value loaded.
        auto& store = SessionStore::instance();
        if (!store.isOpen() && !store.hasBackend())
            store.setBackend(makeSystemSessionBackend(settings.sessionFile));
        co_await store.open();
        // The Relay calls read the token from it (it is their source from its creation on;
        // said here so that the start-up order shows it).
        AuthInterceptor::instance().setTokenSource(&store);

        // 4. The one Relay channel; it connects on its first call.
        RelayChannel::instance().configure(settings.relayHost);

        // 5.-8. The updater.
        Updater& updater = hooks.updater ? *hooks.updater : Updater::instance();
        co_await updater.setFeedURL(settings.updateFeedUrl);
        co_await updater.checkForUpdates(false);
        co_await updater.setScheduledCheckInterval(kScheduledUpdateCheckSeconds);
    } catch (const std::exception& e) {
        consolelog::write(std::string("Start-up failed: ") + e.what());
        co_return 1;
    }

    // 9. The root.
    if (hooks.showRoot)
        hooks.showRoot();
    co_return 0;
}

}  // namespace deskhand
