// The backend choice on systems without a desktop backend of their own.
#include "hostreach/system/stub/stub_host_system.h"

namespace deskhand {

std::shared_ptr<HostSystem> createHostSystem() {
    return createStubHostSystem();
}

}  // namespace deskhand
