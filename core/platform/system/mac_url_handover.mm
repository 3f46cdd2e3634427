// The shared workspace opens the URL with the application Launch Services has for it and
// answers whether it could. Compiled with ARC.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include "core/platform/logs.h"
#include "core/platform/system/url_handover.h"

namespace deskhand {

bool handUrlToSystem(const std::string& encodedUrl) {
    @autoreleasepool {
        NSString* text = [NSString stringWithUTF8String:encodedUrl.c_str()];
        NSURL* url = text ? [NSURL URLWithString:text] : nil;
        if (!url) {
            consolelog::write("Could not open " + encodedUrl + ": not a URL");
            return false;
        }
        const BOOL opened = [[NSWorkspace sharedWorkspace] openURL:url];
        if (!opened) {
            consolelog::write("Could not open " + encodedUrl + ": no application took it");
        }
        return opened == YES;
    }
}

}  // namespace deskhand
