#pragma once

#include <memory>
#include <string>

namespace deskhand {

class HostSystem;

// The host bridge's backend for this system, with a name for the console.
struct HostBackend {
    std::shared_ptr<HostSystem> system;
    std::string name;
};

// One implementation per system (host_backend_mac.cpp, host_backend_desktop.cpp), chosen by
// the build: the same choice the bridge's createHostSystem() makes, told by name.
HostBackend chooseHostBackend();

}  // namespace deskhand
