// For the syntax check of the macOS backend only: declarations that GNUstep's Foundation and
// AppKit headers lack, spelled as Apple's SDK spells them. Nothing here is built into the
// program; on a Mac the real SDK headers are used.
// The dispatch part is also reached from inside Foundation.h (through dispatch/dispatch.h), before
// AppKit's classes exist; DESKHAND_BRIDGE_DISPATCH_ONLY stops there.

#include <stdint.h>

#ifndef DESKHAND_BRIDGE_DISPATCH
#define DESKHAND_BRIDGE_DISPATCH
#if defined(__cplusplus)
extern "C" {
#endif
// --- libdispatch
typedef struct dispatch_queue_s* dispatch_queue_t;
typedef uint64_t dispatch_time_t;
typedef void (^dispatch_block_t)(void);
#define DISPATCH_TIME_NOW (0ull)
#define NSEC_PER_MSEC 1000000ull
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);
dispatch_queue_t dispatch_get_main_queue(void);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block);

#if defined(__cplusplus)
}
#endif
#endif  // DESKHAND_BRIDGE_DISPATCH

#if !defined(DESKHAND_BRIDGE_DISPATCH_ONLY) && !defined(DESKHAND_BRIDGE_REST)
#define DESKHAND_BRIDGE_REST

#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#if defined(__cplusplus)
extern "C" {
#endif
// --- CoreFoundation
typedef const void* CFTypeRef;
void CFRelease(CFTypeRef cf);

// --- CoreGraphics keyboard events
typedef struct __CGEvent* CGEventRef;
typedef struct __CGEventSource* CGEventSourceRef;
typedef uint16_t CGKeyCode;
typedef uint64_t CGEventFlags;
typedef uint32_t CGEventTapLocation;
enum { kCGHIDEventTap = 0, kCGSessionEventTap = 1, kCGAnnotatedSessionEventTap = 2 };
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown);
CGEventFlags CGEventGetFlags(CGEventRef event);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
void CGEventPost(CGEventTapLocation tap, CGEventRef event);

typedef const struct __CFDictionary* CFDictionaryRef;
typedef const struct __CFString* CFStringRef;

// --- ApplicationServices
typedef unsigned char Boolean;
typedef int32_t OSStatus;
Boolean AXIsProcessTrusted(void);
extern const CFStringRef kAXTrustedCheckOptionPrompt;
Boolean AXIsProcessTrustedWithOptions(CFDictionaryRef options);

// --- Apple events
typedef uint32_t DescType;
typedef uint32_t AEEventClass;
typedef uint32_t AEEventID;
typedef struct OpaqueAEDataStorageType* AEDataStorage;
typedef struct AEDesc {
    DescType descriptorType;
    AEDataStorage dataHandle;
} AEDesc;
typedef AEDesc AEAddressDesc;
enum { typeWildCard = 0x2A2A2A2A };
enum {
    noErr = 0,
    procNotFound = -600,
    errAEEventNotPermitted = -1743,
    errAEEventWouldRequireUserConsent = -1744
};
OSStatus AEDeterminePermissionToAutomateTarget(const AEAddressDesc* target,
                                               AEEventClass theAEEventClass, AEEventID theAEEventID,
                                               Boolean askUserIfNeeded);

#if defined(__cplusplus)
}
#endif

// --- AppKit and Foundation API that GNUstep spells differently or does not have

#define NSBitmapImageFileTypePNG NSPNGFileType

@interface NSWorkspace (DeskhandCheck)
- (NSRunningApplication*)frontmostApplication;
- (NSArray<NSRunningApplication*>*)runningApplications;
@end

@interface NSPasteboard (DeskhandCheck)
- (NSInteger)clearContents;
- (NSArray<NSPasteboardItem*>*)pasteboardItems;
- (BOOL)writeObjects:(NSArray*)objects;
@end

@interface NSAppleEventDescriptor (DeskhandCheck)
- (NSInteger)numberOfItems;
- (NSAppleEventDescriptor*)descriptorAtIndex:(NSInteger)index;
- (NSString*)stringValue;
- (int32_t)int32Value;
- (Boolean)booleanValue;
@end

@interface NSAppleEventDescriptor (DeskhandCheckTarget)
+ (NSAppleEventDescriptor*)descriptorWithBundleIdentifier:(NSString*)bundleIdentifier;
- (const AEDesc*)aeDesc;
@end

@interface NSAppleScript (DeskhandCheck)
- (instancetype)initWithSource:(NSString*)source;
- (NSAppleEventDescriptor*)executeAndReturnError:(NSDictionary**)errorInfo;
@end

extern NSString* const NSAppleScriptErrorMessage;

#endif  // DESKHAND_BRIDGE_REST
