#pragma once

#include <QIcon>
#include <QString>
#include <optional>
#include <string>

namespace deskhand {

// What the tray (menu bar) icon shows: one state with its icon, and the status line of the
// menu and the tooltip.
enum class TrayState { SignedOut, Starting, Connecting, NoKeypad, Connected, Offline, Paused };

struct TrayInputs {
    enum class Account { Starting, SignedOut, Offline, SignedIn };
    Account account = Account::Starting;
    bool paused = false;
    // The signed-in period's link (read only when signed in).
    bool connected = false;
    std::optional<std::string> keypad;
    bool linkError = false;  // the link is down with an error text (waiting or given up)
};

struct TrayStatus {
    TrayState state = TrayState::Starting;
    QString line;  // "Connected to pixel-7", "Paused", ...
};

TrayStatus trayStatus(const TrayInputs& inputs);

// The state's icon, from the PNGs drawn at build time (16 to 48 px, 1x and 2x).
QIcon trayIcon(TrayState state);
// The name of the state's icon file ("connected", "paused", ...).
const char* trayIconName(TrayState state);

}  // namespace deskhand
