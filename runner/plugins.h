#pragma once

#include <string>
#include <vector>

namespace toolkit {
class PluginRegistry;
}

namespace deskhand {

// The plugins the core calls, registered under their class names in this order: the
// auto-update component, the preferences store, the host bridge, the URL launcher.
const std::vector<std::string>& pluginKeys();

// Registers the four plugins with the registry, in order. hostBackendName receives the name
// the host bridge gives its backend (createHostBackend(): "macOS", "X11 (display :0)",
// "stub (no X11 display)") for the console line.
void registerPlugins(toolkit::PluginRegistry& registry, std::string& hostBackendName);

}  // namespace deskhand
