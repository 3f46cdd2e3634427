// The backend choice on systems without a desktop backend of their own.
#include "hostreach/system/stub/stub_host_system.h"

namespace deskhand {

HostBackend createHostBackend() {
    return HostBackend{createStubHostSystem(), "stub"};
}

}  // namespace deskhand
