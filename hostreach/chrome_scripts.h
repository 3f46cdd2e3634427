#pragma once

// The AppleScript texts that reach Google Chrome, and the decoding of the tab list they return.

#include <cstdint>
#include <string>

#include "hostreach/host_system.h"
#include "hostreach/hostreach_export.h"
#include "toolkit/channel_value.h"

namespace deskhand::chromescripts {

// Google Chrome's bundle identifier, checked before any script addresses Chrome (a script
// that names an application that is not installed makes AppleScript ask where it is, in a
// modal dialog).
inline constexpr const char* kChromeBundleId = "com.google.Chrome";
// The error message when Chrome is not running, the same as the scripts' own.
inline constexpr const char* kChromeNotRunning = "Google Chrome is not running";

// Lists the tabs of Chrome's front window as {title, URL, position, isActive} items.
HOSTREACH_EXPORT const std::string& tabListingScript();

// The first five lines of the listing script, a line feed and the start of the line that
// selects a tab; the index follows it.
HOSTREACH_EXPORT const std::string& tabActivationHead();

// Selects the tab at `tabIndex` (from 1) in Chrome's front window.
HOSTREACH_EXPORT std::string tabActivationScript(std::int64_t tabIndex);

// One ChromeTabInfo map per item of the listing script's result, with every default for a
// missing piece; missing items are skipped.
HOSTREACH_EXPORT toolkit::ValueList decodeChromeTabs(const ScriptDescriptor& result);

}  // namespace deskhand::chromescripts
