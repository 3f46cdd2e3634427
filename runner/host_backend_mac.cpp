// macOS: the bridge's AppKit backend.
#include "hostreach/host_system.h"
#include "runner/host_backend.h"

namespace deskhand {

HostBackend chooseHostBackend() {
    return HostBackend{createHostSystem(), "macOS"};
}

}  // namespace deskhand
