#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "hostreach/host_system.h"
#include "hostreach/hostreach_export.h"

namespace deskhand {

// Runs `work` on the main thread once `delay` has passed (never before, never from inside the
// call that asked).
using X11Timer = std::function<void(std::chrono::milliseconds delay, std::function<void()> work)>;

// The backend for an X11 desktop on the display named by DISPLAY; nullptr when no display can
// be opened. createHostBackend() falls back to the stub system then. Its delays (the pasteboard
// restores and the wait for a reader) go through `timer`, Qt's precise timers when empty; the
// backend drops work of its own that comes due after it is gone.
HOSTREACH_EXPORT std::shared_ptr<HostSystem> createX11HostSystem(X11Timer timer = {});

}  // namespace deskhand
