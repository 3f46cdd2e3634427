// The login item on macOS: the application itself registered with the system's login-item
// service (SMAppService.mainAppService, macOS 13 and later). The system starts the bundle at
// login, without arguments (so without --hidden: the window shows).
#import <Foundation/Foundation.h>
#import <ServiceManagement/ServiceManagement.h>

#include "core/startup/login_item.h"

namespace deskhand {

namespace {

class MainAppLoginItem final : public LoginItem {
public:
    bool isSupported() const override {
        if (@available(macOS 13.0, *)) {
            return true;
        }
        return false;
    }

    bool isEnabled() const override {
        if (@available(macOS 13.0, *)) {
            return [SMAppService mainAppService].status == SMAppServiceStatusEnabled;
        }
        return false;
    }

    std::string setEnabled(bool enabled) override {
        if (@available(macOS 13.0, *)) {
            @autoreleasepool {
                NSError* error = nil;
                SMAppService* service = [SMAppService mainAppService];
                const BOOL done = enabled ? [service registerAndReturnError:&error]
                                          : [service unregisterAndReturnError:&error];
                if (done) {
                    return {};
                }
                NSString* reason =
                    error ? [error localizedDescription] : @"The login item could not be changed";
                return std::string([reason UTF8String]);
            }
        }
        return "Starting at login needs macOS 13 or later";
    }
};

}  // namespace

std::unique_ptr<LoginItem> makeLoginItem() {
    return std::make_unique<MainAppLoginItem>();
}

}  // namespace deskhand
