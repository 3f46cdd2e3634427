// Permission health: whether synthetic key events can reach other applications, and whether
// Google Chrome may be scripted, asked without prompting anybody.
#include "hostreach/chrome_scripts.h"
#include "hostreach/hostreach_plugin.h"
#include "toolkit/host_channel.h"

namespace deskhand {

using toolkit::MethodResult;
using toolkit::ValueMap;

namespace {

const char* automationText(AutomationPermission permission) {
    switch (permission) {
        case AutomationPermission::Granted:
            return "granted";
        case AutomationPermission::Denied:
            return "denied";
        case AutomationPermission::NotDetermined:
            return "notDetermined";
        case AutomationPermission::TargetNotRunning:
            return "notRunning";
        case AutomationPermission::NotApplicable:
            break;
    }
    return "notApplicable";
}

}  // namespace

MethodResult HostreachPlugin::getPermissions(bool promptForAccessibility) {
    HostSystem& system = *m_system;
    bool trusted = system.isProcessTrusted();
    if (!trusted && promptForAccessibility) {
        // The system shows its own dialog (once per call at most); the answer comes later.
        system.promptForAccessibility();
        trusted = system.isProcessTrusted();
    }
    ValueMap reply;
    reply.set(hostchannel::permission::kAccessibility, trusted);
    reply.set(hostchannel::permission::kChromeAutomation,
              automationText(system.automationPermission(chromescripts::kChromeBundleId)));
    if (auto url = system.privacySettingsUrl(PrivacyPane::Accessibility)) {
        reply.set(hostchannel::permission::kAccessibilitySettingsUrl, *url);
    }
    if (auto url = system.privacySettingsUrl(PrivacyPane::Automation)) {
        reply.set(hostchannel::permission::kAutomationSettingsUrl, *url);
    }
    return MethodResult::success(std::move(reply));
}

}  // namespace deskhand
