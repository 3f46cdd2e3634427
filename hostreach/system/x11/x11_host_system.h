#pragma once

#include <memory>

#include "hostreach/host_system.h"
#include "hostreach/hostreach_export.h"

namespace deskhand {

// The backend for an X11 desktop on the display named by DISPLAY; nullptr when no display can
// be opened. createHostBackend() falls back to the stub system then.
HOSTREACH_EXPORT std::shared_ptr<HostSystem> createX11HostSystem();

}  // namespace deskhand
