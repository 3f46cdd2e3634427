#pragma once

// The platform's sleep and wake notifications behind one small interface without Qt types (the
// macOS implementation is Objective-C++ that is also syntax-checked without Qt). One
// implementation per system: logind over D-Bus on Linux, NSWorkspace on macOS.

#include <functional>
#include <memory>

namespace deskhand {

// Watches for the computer waking from sleep while it exists.
class SleepSource {
public:
    virtual ~SleepSource() = default;
};

// Starts watching; onWake runs on the main thread after each wake. Null when the system offers
// no such notification (the program then simply does not hear of wakes).
std::unique_ptr<SleepSource> createSleepSource(std::function<void()> onWake);

}  // namespace deskhand
