#include "runner/plugins.h"

#include "hostreach/host_system.h"
#include "hostreach/hostreach_plugin.h"
#include "toolkit/method_channel.h"

namespace deskhand {

namespace {

// The platform components whose work the core does itself over Qt on every system: the
// update check (core/platform/updater), the preferences store (QSettings and the keychain,
// core/account/session_backends) and the URL launcher (QDesktopServices,
// core/platform/url_opener). Their plugins have no native half here, so registering one
// claims its key and nothing more; a native half (an appcast framework on macOS) registers
// its channels in registerWithRegistrar.
class UpdaterPlugin {
public:
    static void registerWithRegistrar(toolkit::Registrar&) {}
};

class SharedPreferencesPlugin {
public:
    static void registerWithRegistrar(toolkit::Registrar&) {}
};

class UrlLauncherPlugin {
public:
    static void registerWithRegistrar(toolkit::Registrar&) {}
};

}  // namespace

const std::vector<std::string>& pluginKeys() {
    static const std::vector<std::string> keys{"UpdaterPlugin", "SharedPreferencesPlugin",
                                               "HostreachPlugin", "UrlLauncherPlugin"};
    return keys;
}

void registerPlugins(toolkit::PluginRegistry& registry, std::string& hostBackendName) {
    UpdaterPlugin::registerWithRegistrar(registry.registrarForPlugin("UpdaterPlugin"));
    SharedPreferencesPlugin::registerWithRegistrar(
        registry.registrarForPlugin("SharedPreferencesPlugin"));
    HostBackend backend = createHostBackend();
    hostBackendName = backend.name;
    HostreachPlugin::registerWithRegistrar(registry.registrarForPlugin("HostreachPlugin"),
                                           std::move(backend.system));
    UrlLauncherPlugin::registerWithRegistrar(registry.registrarForPlugin("UrlLauncherPlugin"));
}

}  // namespace deskhand
