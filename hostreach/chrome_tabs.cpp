// Google Chrome's tabs, through AppleScript.
#include "hostreach/chrome_scripts.h"
#include "hostreach/hostreach_plugin.h"
#include "toolkit/host_channel.h"

namespace deskhand {

using toolkit::MethodResult;

namespace {
constexpr const char* kUnknownScriptError = "Unknown AppleScript error";
}

HostreachPlugin::ScriptOutcome HostreachPlugin::runScript(const std::string& source) {
    auto run = m_system->runAppleScript(source);
    if (!run) {
        return {nullptr, kUnknownScriptError};
    }
    if (run->result) {
        return {std::move(run->result), {}};
    }
    return {nullptr, run->errorMessage.value_or(kUnknownScriptError)};
}

MethodResult HostreachPlugin::getChromeTabsInfo() {
    // Asking a Chrome that is not installed would make AppleScript show its modal chooser.
    if (!m_system->isApplicationRunning(chromescripts::kChromeBundleId)) {
        return MethodResult::error(
            hostchannel::code::kAppleScriptError,
            std::string("Failed to get Chrome tabs: ") + chromescripts::kChromeNotRunning);
    }
    const auto outcome = runScript(chromescripts::tabListingScript());
    if (!outcome.result) {
        return MethodResult::error(hostchannel::code::kAppleScriptError,
                                   "Failed to get Chrome tabs: " + outcome.errorMessage);
    }
    return MethodResult::success(chromescripts::decodeChromeTabs(*outcome.result));
}

MethodResult HostreachPlugin::activateChromeTab(std::int64_t tabIndex) {
    if (!m_system->isApplicationRunning(chromescripts::kChromeBundleId)) {
        return MethodResult::error(
            hostchannel::code::kAppleScriptError,
            std::string("Failed to activate Chrome tab: ") + chromescripts::kChromeNotRunning);
    }
    const auto outcome = runScript(chromescripts::tabActivationScript(tabIndex));
    if (!outcome.result) {
        return MethodResult::error(hostchannel::code::kAppleScriptError,
                                   "Failed to activate Chrome tab: " + outcome.errorMessage);
    }
    return MethodResult::success(true);
}

}  // namespace deskhand
