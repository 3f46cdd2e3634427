// The macOS application delegate. Qt installs its own NSApplication delegate when the
// QApplication is created; a delegate that is already set then becomes the one Qt forwards
// the messages it does not handle itself to. So this one is set first.
#include "runner/app_delegate.h"

#import <AppKit/AppKit.h>

@interface AppDelegate : NSObject <NSApplicationDelegate>
@end

@implementation AppDelegate

// Closing the main window ends the program, and with it the message link and command
// handling. Nothing is saved on quitting.
- (BOOL)applicationShouldTerminateAfterLastWindowClosed:(NSApplication*)sender {
    return YES;
}

// Window restoration uses secure coding only (required for restorable state from macOS 14).
- (BOOL)applicationSupportsSecureRestorableState:(NSApplication*)app {
    return YES;
}

@end

namespace deskhand {

namespace {
// The application holds its delegate weakly: this reference keeps it for the process.
AppDelegate* g_delegate = nil;
}  // namespace

void installAppDelegate() {
    @autoreleasepool {
        NSApplication* application = [NSApplication sharedApplication];
        if (g_delegate == nil) {
            g_delegate = [[AppDelegate alloc] init];
        }
        [application setDelegate:g_delegate];
    }
}

}  // namespace deskhand
