#pragma once

#include <QDBusConnection>
#include <functional>
#include <memory>

#include "core/platform/system/sleep_source.h"

namespace deskhand {

// logind's Manager.PrepareForSleep(false) ("the system has resumed") on the given bus, sent by
// the owner of "org.freedesktop.login1". The program uses the system bus; tests use a private
// session bus on which they own that name.
std::unique_ptr<SleepSource> createLogindSleepSource(std::function<void()> onWake,
                                                     const QDBusConnection& bus);

}  // namespace deskhand
