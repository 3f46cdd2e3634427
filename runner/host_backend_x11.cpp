// Linux and other X11 systems: the X11 backend when a display opens, the stub otherwise.
#include <QByteArray>
#include <cstdlib>

#include "hostreach/host_system.h"
#include "hostreach/system/stub/stub_host_system.h"
#include "hostreach/system/x11/x11_host_system.h"
#include "runner/host_backend.h"

namespace deskhand {

HostBackend chooseHostBackend() {
    if (auto system = createX11HostSystem()) {
        const char* display = std::getenv("DISPLAY");
        return HostBackend{std::move(system),
                           std::string("X11 (display ") + (display ? display : "") + ")"};
    }
    return HostBackend{createStubHostSystem(), "stub (no X11 display)"};
}

}  // namespace deskhand
