#pragma once

#include <memory>
#include <string>

namespace deskhand {

// (Plain C++ here: the macOS backend is Objective-C++ without Qt.)
// Starting Deskhand when the user logs in, hidden in the tray: the system's login-item
// service for the application on macOS, an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/deskhand.desktop) elsewhere. One backend per platform file.
class LoginItem {
public:
    virtual ~LoginItem() = default;

    // Whether this system can start Deskhand at login at all.
    virtual bool isSupported() const = 0;
    virtual bool isEnabled() const = 0;
    // Adds or removes the login item; the reason when that failed, empty on success.
    virtual std::string setEnabled(bool enabled) = 0;
};

// The platform's login item for the running executable (started with --hidden).
std::unique_ptr<LoginItem> makeLoginItem();

}  // namespace deskhand
