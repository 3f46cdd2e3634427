// Systems without a desktop backend of the bridge: the stub.
#include "hostreach/system/stub/stub_host_system.h"
#include "runner/host_backend.h"

namespace deskhand {

HostBackend chooseHostBackend() {
    return HostBackend{createStubHostSystem(), "stub"};
}

}  // namespace deskhand
