// The workspace's did-wake notification, delivered on the main queue. Compiled with ARC.
#import <AppKit/AppKit.h>
#import <Foundation/Foundation.h>

#include <memory>
#include <utility>

#include "core/platform/system/sleep_source.h"

namespace deskhand {

namespace {

class WorkspaceWakeSource : public SleepSource {
public:
    explicit WorkspaceWakeSource(std::function<void()> onWake) {
        // The block keeps its own reference to the callback, so it never calls into a
        // destroyed source even if the notification is already queued when the source goes.
        auto callback = std::make_shared<std::function<void()>>(std::move(onWake));
        NSNotificationCenter* center = [[NSWorkspace sharedWorkspace] notificationCenter];
        m_observer = [center addObserverForName:NSWorkspaceDidWakeNotification
                                         object:nil
                                          queue:[NSOperationQueue mainQueue]
                                     usingBlock:^(NSNotification* notification) {
                                       (void)notification;
                                       if (*callback) {
                                           (*callback)();
                                       }
                                     }];
        m_callback = std::move(callback);
    }

    ~WorkspaceWakeSource() override {
        *m_callback = nullptr;
        if (m_observer != nil) {
            [[[NSWorkspace sharedWorkspace] notificationCenter] removeObserver:m_observer];
        }
    }

    WorkspaceWakeSource(const WorkspaceWakeSource&) = delete;
    WorkspaceWakeSource& operator=(const WorkspaceWakeSource&) = delete;

private:
    id m_observer = nil;  // the observer token the centre handed out (strong under ARC)
    std::shared_ptr<std::function<void()>> m_callback;
};

}  // namespace

std::unique_ptr<SleepSource> createSleepSource(std::function<void()> onWake) {
    return std::make_unique<WorkspaceWakeSource>(std::move(onWake));
}

}  // namespace deskhand
