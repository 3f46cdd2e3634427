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
typedef long CFIndex;
typedef uint32_t CFStringEncoding;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFData* CFDataRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef uint16_t UniChar;
typedef unsigned long UniCharCount;
typedef uint8_t UInt8;
typedef uint16_t UInt16;
typedef uint32_t UInt32;
typedef int32_t OSStatus;
enum { noErr = 0 };
enum { kCFStringEncodingUTF8 = 0x08000100 };
extern const CFAllocatorRef kCFAllocatorDefault;
CFIndex CFStringGetLength(CFStringRef theString);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
unsigned char CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                                 CFStringEncoding encoding);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars,
                                         CFIndex numChars);
const UInt8* CFDataGetBytePtr(CFDataRef theData);

// --- HIToolbox (Carbon): Text Input Sources and Unicode key layouts
typedef struct __TISInputSource* TISInputSourceRef;
typedef struct UCKeyboardLayout UCKeyboardLayout;
extern const CFStringRef kTISPropertyInputSourceID;
extern const CFStringRef kTISPropertyUnicodeKeyLayoutData;
TISInputSourceRef TISCopyCurrentKeyboardLayoutInputSource(void);
void* TISGetInputSourceProperty(TISInputSourceRef inputSource, CFStringRef propertyKey);
enum { kUCKeyActionDown = 0, kUCKeyActionUp = 1, kUCKeyActionAutoKey = 2, kUCKeyActionDisplay = 3 };
enum { kUCKeyTranslateNoDeadKeysBit = 0, kUCKeyTranslateNoDeadKeysMask = 1 };
OSStatus UCKeyTranslate(const UCKeyboardLayout* keyLayoutPtr, UInt16 virtualKeyCode,
                        UInt16 keyAction, UInt32 modifierKeyState, UInt32 keyboardType,
                        UInt32 keyTranslateOptions, UInt32* deadKeyState,
                        UniCharCount maxStringLength, UniCharCount* actualStringLength,
                        UniChar unicodeString[]);
UInt8 LMGetKbdType(void);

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

// --- ApplicationServices
typedef unsigned char Boolean;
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

// Posted on the workspace's notification centre when an application comes to the front.
static NSString* const NSWorkspaceDidActivateApplicationNotification =
    @"NSWorkspaceDidActivateApplicationNotification";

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
