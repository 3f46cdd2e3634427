#pragma once

namespace deskhand {

// macOS: installs the application delegate (quit after the last window closes, secure
// restorable state) before the Qt application exists, so Qt's own delegate forwards to it.
// Elsewhere it does nothing: Qt's quit-on-last-window-closed gives the same behaviour.
void installAppDelegate();

}  // namespace deskhand
